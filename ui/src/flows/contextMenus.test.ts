import { beforeEach, describe, expect, it, vi } from 'vitest';
import { project, workspace } from '../test/fixtures';
import type { Project, Workspace } from '../bridge';
import type { MenuEntry } from '../stores/contextMenu';
import { menuLines as lines } from '../test/menuLines';
import { flush, freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let menus: typeof import('./contextMenus');
let shown: () => MenuEntry[];
beforeEach(async () => {
  m = await freshModules();
  menus = await import('./contextMenus');
  const { useContextMenu } = await import('../stores/contextMenu');
  shown = () => useContextMenu.getState().entries ?? [];
});

// The entries of the menu a right-click shows.
const workspaceMenu = (ws: Workspace) => {
  void menus.workspaceContextMenu(ws);
  return shown();
};
const projectMenu = (p: Project) => {
  void menus.projectContextMenu(p, () => {});
  return shown();
};

const code = { name: 'Code', path: '/usr/share/applications/code.desktop' };
const fileManager = { name: 'Files', path: 'xdg-open' };

describe('workspace menu', () => {
  const cases = [
    {
      name: 'main checkout with one preview URL',
      ws: workspace({ is_main: true, url: 'http://app.test/' }),
      openers: [code],
      want: [
        'Preview',
        'Open in >',
        '  Code',
        '  File manager',
        '  ---',
        '  Other app…',
        '  Configure…',
        '---',
        'Copy path',
        'Show in file manager',
        'Rename workspace…',
      ],
    },
    {
      name: 'stale worktree, file manager already listed, two named URLs',
      ws: workspace({
        stale: true,
        urls: [
          { name: 'web', url: 'https://a.test/' },
          { name: '', url: 'http://b.test' },
        ],
      }),
      openers: [fileManager],
      want: [
        'Preview >',
        '  a.test  (web)',
        '  b.test',
        'Open in >',
        '  Files',
        '  ---',
        '  Other app…',
        '  Configure…',
        '---',
        'Copy path',
        'Show in file manager',
        'Rename workspace…',
        '---',
        'Archive',
        '---',
        'Destroy',
      ],
    },
    {
      name: 'live worktree with merge as default finish',
      ws: workspace(),
      openers: [],
      finish: 'merge',
      want: [
        'Open in >',
        '  File manager',
        '  ---',
        '  Other app…',
        '  Configure…',
        '---',
        'Copy path',
        'Show in file manager',
        'Rename workspace…',
        '---',
        'Finish >',
        '  Finish (Merge)…',
        '  Finish (Pull request)…',
        '  Finish (Abandon)…',
        'Open PR…',
        '---',
        'Archive',
        '---',
        'Destroy',
      ],
    },
  ];
  it.each(cases)('$name', ({ ws, openers, finish, want }) => {
    m.settings.setState({ openers, values: finish ? { finish_mode: finish } : {} });
    expect(lines(workspaceMenu(ws))).toEqual(want);
  });

  it('Destroy selects the workspace before its dialog opens', () => {
    const ws = workspace({ id: 42 });
    const entries = workspaceMenu(ws);
    const destroy = entries.find((e) => e !== 'separator' && e.text === 'Destroy');
    if (!destroy || destroy === 'separator' || !('action' in destroy)) throw new Error('no Destroy');
    destroy.action();
    expect(m.projects.getState().selectedId).toBe(42);
    expect(m.dialogs.useDestroyDialog.getState().workspace).toBe(ws);
  });
});

describe('project menu', () => {
  it.each([
    { id: 1, up: false, down: true },
    { id: 2, up: true, down: true },
    { id: 3, up: true, down: false },
  ])('moves of project $id', ({ id, up, down }) => {
    m.projects.setState({ projects: [1, 2, 3].map((i) => project({ id: i, name: `p${i}` })) });
    const text = lines(projectMenu(project({ id })));
    expect(text).toEqual([
      'New Workspace…',
      'Refresh',
      'Project Settings…',
      '---',
      up ? 'Move up' : '(Move up)',
      down ? 'Move down' : '(Move down)',
      '---',
      'Remove from Vantorel Tavrick…',
    ]);
  });
});

describe('removing a project', () => {
  const setUp = () => {
    const p = project({ id: 1, name: 'shop' });
    m.projects.setState({ projects: [p], workspaces: { 1: [workspace({ id: 10 })] }, selectedId: 10, view: 'workspace' });
    m.attention.setState({ items: [] } as never);
    return p;
  };

  it('Cancel sends nothing and keeps the project', async () => {
    const p = setUp();
    const done = menus.confirmRemoveProject(p);
    expect(m.confirm.getState().request?.title).toBe('Remove shop from Vantorel Tavrick?');
    m.confirm.getState().answer(false);
    expect(await done).toBe(false);
    expect(m.fake.callsOf('projects_remove')).toEqual([]);
    expect(m.projects.getState().projects).toHaveLength(1);
  });

  it('Remove forgets the project, its workspaces state and shows home', async () => {
    const p = setUp();
    m.fake.handle('projects_remove', () => null);
    const forget = vi.spyOn(m.sessions.useSessionsStore.getState(), 'forgetWorkspaces');
    const done = menus.confirmRemoveProject(p);
    m.confirm.getState().answer(true);
    expect(await done).toBe(true);
    expect(m.fake.callsOf('projects_remove')).toEqual([{ projectId: 1 }]);
    expect(forget).toHaveBeenCalledWith([10]);
    expect(m.projects.getState()).toMatchObject({ projects: [], selectedId: null, view: 'home' });
  });

  it('a failed removal keeps the project and says so', async () => {
    const p = setUp();
    m.fake.handle('projects_remove', () => {
      throw { kind: 'Db', message: 'locked' };
    });
    const done = menus.confirmRemoveProject(p);
    m.confirm.getState().answer(true);
    expect(await done).toBe(false);
    await flush();
    expect(m.projects.getState().projects).toHaveLength(1);
    expect(m.toasts.useToastStore.getState().toasts.map((t) => t.title)).toContain('Cannot remove the project');
  });
});
