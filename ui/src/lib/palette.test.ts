import { describe, expect, it } from 'vitest';
import type { Workspace } from '../bridge/types';
import { project, workspace } from '../test/fixtures';
import { paletteGroups } from './palette';
import { quickTexts } from './settings';

type PaletteContext = Parameters<typeof paletteGroups>[0];

const shop = project({ id: 1, name: 'shop' });
const main = workspace({ id: 1, is_main: true, branch: 'main', site: 'shop' });
const feature = workspace({ id: 2, branch: 'feat/x', site: 'shop-feat-x', task_ref: 'ZQ-T3' });
const stale = workspace({ id: 3, branch: 'feat/old', site: 'shop-old', stale: true });

const noop = () => {};
const handler = new Proxy({}, { get: () => noop });

function context(current: Workspace | null, over: Partial<PaletteContext> = {}): PaletteContext {
  return {
    projects: [shop],
    workspaces: { 1: [main, feature, stale] },
    current,
    openers: [],
    finishMode: 'pr',
    commands: [],
    quickTexts: [],
    ops: handler as PaletteContext['ops'],
    workspaceOps: handler as PaletteContext['workspaceOps'],
    gitOps: handler as PaletteContext['gitOps'],
    ...over,
  };
}

const ids = (ctx: PaletteContext) => Object.fromEntries(paletteGroups(ctx).map((g) => [g.id, g.entries.map((e) => e.id)]));
const common = ['open-diff', 'tab-agent-claude', 'tab-agent-codex', 'tab-shell', 'tab-notepad-open', 'tab-notepad'];
const app = ['new-workspace', 'add-project', 'settings', 'shortcuts'];

describe('paletteGroups', () => {
  it('lists only the application group without projects, and no current group without a workspace in view', () => {
    expect(ids(context(null, { projects: [], workspaces: {} }))).toEqual({ kestrin: app });
    expect(ids(context(null))).toEqual({ workspaces: ['workspace-1', 'workspace-2', 'workspace-3'], kestrin: app });
  });

  it.each<[string, PaletteContext, string[]]>([
    [
      'the main checkout: git, no finish, pull request, archive or destroy',
      context(main),
      [...common, 'git-commit', 'git-commit-push', 'git-push', 'action-open', 'action-copy-path', 'action-finder', 'action-rename', 'project-settings'],
    ],
    [
      'a stale workspace: no git, finish or pull request, but archive and destroy',
      context(stale),
      [...common, 'action-open', 'action-copy-path', 'action-finder', 'action-rename', 'action-archive', 'action-destroy', 'project-settings'],
    ],
    [
      'a worktree in merge mode: three finish entries, merge first; commands and quick texts',
      context(feature, { finishMode: 'merge', commands: [{ name: 'dev', command: 'npm run dev' }], quickTexts: quickTexts({}) }),
      [
        ...common,
        'tab-command-dev',
        'quick-commit',
        'quick-ship',
        'quick-continue',
        'git-commit',
        'git-commit-push',
        'git-push',
        'action-open',
        'action-copy-path',
        'action-finder',
        'action-rename',
        'action-finish-merge',
        'action-finish-pr',
        'action-finish-abandon',
        'action-open-pr',
        'action-archive',
        'action-destroy',
        'project-settings',
      ],
    ],
  ])('lists for %s', (_name, ctx, current) => {
    expect(ids(ctx).current).toEqual(current);
  });

  it('leaves out quick texts without a live agent tab, and those with a blank label or text', () => {
    const blank = [
      { id: 'a', label: '  ', text: 'x', send: false },
      { id: 'b', label: 'B', text: ' ', send: false },
      { id: 'c', label: 'C', text: 'go', send: true },
    ];
    expect(ids(context(feature, { quickTexts: [] })).current!.filter((id) => id.startsWith('quick-'))).toEqual([]);
    expect(ids(context(feature, { quickTexts: blank })).current!.filter((id) => id.startsWith('quick-'))).toEqual(['quick-c']);
  });

  it('describes a workspace by label, hint and keywords, and shows chips from the key table', () => {
    const groups = paletteGroups(context(main));
    expect(groups[0]!.entries[1]).toMatchObject({
      label: 'feat/x',
      hint: 'ZQ-T3 · shop',
      keywords: ['feat/x', 'shop-feat-x', 'shop', 'ZQ-T3'],
    });
    expect(groups[0]!.entries[0]!.keywords).toEqual(['main', 'shop', 'shop', 'main']);
    const shortcuts = groups.flatMap((g) => g.entries).filter((e) => e.shortcut).map((e) => [e.id, e.shortcut]);
    expect(shortcuts).toEqual([
      ['tab-shell', 'Ctrl+Shift+T'],
      ['new-workspace', 'Ctrl+Shift+N'],
      ['settings', 'Ctrl+,'],
    ]);
    expect(groups[1]!.heading).toBe('main');
  });
});
