import { act, cleanup, render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { project, session, workspace } from '../test/fixtures';
import { flush, freshModules, stubListDom } from '../test/testSupport';

// Names from outside carrying a right-to-left override: drawn, each must stand in an isolate of
// its own with the override written out, and no directional control may reach the page's text.
const evil = '\u202Etxt.exe';
const shown = '⟨U+202E⟩txt.exe';

let m: Awaited<ReturnType<typeof freshModules>>;
beforeEach(async () => {
  stubListDom();
  m = await freshModules();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function textNodes(root: Node): string[] {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const texts: string[] = [];
  while (walker.nextNode()) texts.push(walker.currentNode.textContent ?? '');
  return texts;
}

const isolates = () => [...document.querySelectorAll('bdi')].map((b) => b.textContent);

const cases: { place: string; draw(): Promise<ReactElement>; names: string[] }[] = [
  {
    place: 'diff tree',
    names: [shown, `a${shown}`],
    async draw() {
      const { DiffFileTree } = await import('../screens/workspace/diff/DiffFileTree');
      const { diffTreeRows } = await import('../lib/diff');
      const entry = (path: string) => ({ path, old_path: null, status: 'added' as const, additions: 1, deletions: 0, binary: false });
      const rows = diffTreeRows([entry(evil), entry(`a${evil}/b.ts`)], new Set());
      return <DiffFileTree rows={rows} current={evil} onSelect={() => {}} onToggle={() => {}} />;
    },
  },
  {
    place: 'review comments',
    names: [`${shown}:3`],
    async draw() {
      const { ReviewPanel } = await import('../screens/workspace/diff/ReviewPanel');
      const comment = { id: 1, file: evil, side: 'new' as const, line: 3, excerpt: '', text: 'look' };
      return <ReviewPanel workspace={workspace()} comments={[comment]} onJump={() => {}} />;
    },
  },
  {
    place: 'sidebar: project, workspace and tab',
    names: [`shop${shown}`, `feat/${shown}`, `title ${shown}`],
    async draw() {
      m.fake.handle('sessions_list', () => [session({ id: 100, workspace_id: 10, kind: 'agent', name: `title ${evil}` })]);
      m.fake.handle('notepads_list', () => []);
      m.projects.setState({
        loaded: true,
        projects: [project({ id: 1, name: `shop${evil}` })],
        workspaces: { 1: [workspace({ id: 10, project_id: 1, branch: `feat/${evil}` })] },
      });
      const { Sidebar } = await import('../screens/sidebar/Sidebar');
      const { TooltipProvider } = await import('./Tooltip');
      return (
        <TooltipProvider>
          <Sidebar hidden={false} onNewWorkspace={() => {}} />
        </TooltipProvider>
      );
    },
  },
  {
    place: 'tab bar',
    names: [`title ${shown}`],
    async draw() {
      m.sessions.useSessionsStore.setState({ byWorkspace: { 10: [session({ id: 1 })] }, activeByWorkspace: { 10: 1 } });
      const { TabBar } = await import('../screens/workspace/TabBar');
      const { TooltipProvider } = await import('./Tooltip');
      const tabs = m.sessions.useSessionsStore.getState().byWorkspace[10]!;
      return (
        <TooltipProvider>
          <TabBar workspace={workspace()} tabs={tabs} titles={new Map([[1, `title ${evil}`]])} activeId={1} overviewShown={false} />
        </TooltipProvider>
      );
    },
  },
  {
    place: 'toasts: title and the code spans of a detail',
    names: [`feat/${shown}`, 'main'],
    async draw() {
      m.toasts.toast(`feat/${evil} finished`, `Merged \`feat/${evil}\` into \`main\`.`);
      const { NoticeStack } = await import('./NoticeStack');
      return <NoticeStack />;
    },
  },
  {
    place: 'destroy dialog',
    names: [`feat/${shown}`, `site${shown}`],
    async draw() {
      m.fake.handle('workspace_git_state', () => ({ dirty: false, unpushed: 0, has_upstream: false }));
      const { DestroyDialog } = await import('./DestroyDialog');
      setTimeout(() => m.dialogs.useDestroyDialog.getState().request(workspace({ branch: `feat/${evil}`, site: `site${evil}` })));
      return <DestroyDialog />;
    },
  },
  {
    place: 'command palette',
    names: [`feat/${shown}`, `shop${shown}`],
    async draw() {
      m.projects.setState({
        projects: [project({ id: 1, name: `shop${evil}` })],
        workspaces: { 1: [workspace({ id: 10, project_id: 1, branch: `feat/${evil}` })] },
      });
      const Palette = (await import('./CommandPalette')).default;
      return <Palette open onOpenChange={() => {}} onNewWorkspace={() => {}} />;
    },
  },
  {
    place: 'workspace overview: info card, notes and the task card',
    names: [`${shown}_db`, `${shown}_test`, `${shown}.test`, `web${shown}`, `shop${shown} · main`, `XX-T1${shown}`],
    async draw() {
      m.fake.handle('notes_pending', () => [
        { id: 1, from_session_id: 3, from_label: `shop${evil} · main`, to_workspace_id: 10, text: 'hi', created_at: '', delivered_at: null },
      ]);
      m.fake.handle('vantorel_call', () => Promise.reject({ kind: 'invalid', message: 'no board' }));
      const { WorkspaceInfoCard } = await import('../screens/workspace/overview/WorkspaceInfoCard');
      const { NotesCard } = await import('../screens/workspace/overview/NotesCard');
      const { BoardItemCard } = await import('../screens/workspace/overview/BoardItemCard');
      const { TooltipProvider } = await import('./Tooltip');
      const w = workspace({
        db: `${evil}_db`,
        test_db: `${evil}_test`,
        urls: [{ name: `web${evil}`, url: `http://${evil}.test/` }],
        task_ref: `XX-T1${evil}`,
      });
      return (
        <TooltipProvider>
          <WorkspaceInfoCard workspace={w} git={null} />
          <NotesCard workspace={w} />
          <BoardItemCard workspace={w} />
        </TooltipProvider>
      );
    },
  },
  {
    place: 'workspace header',
    names: [`XX-T1${shown}`, `shop${shown}`, `feat/${shown}`],
    async draw() {
      const { PageHeader } = await import('./PageHeader');
      return <PageHeader reference={`XX-T1${evil}`} project={`shop${evil}`} state={[{ label: `feat/${evil}` }]} />;
    },
  },
];

describe('names from outside', { timeout: 60_000 }, () => {
  it.each(cases)('$place: isolated, the override shown as its code', async ({ draw, names }) => {
    render(await draw());
    await act(() => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    await act(flush);
    for (const name of names) expect(isolates()).toContain(name);
    const leaked = textNodes(document.body).filter((t) => /\p{Bidi_Control}/u.test(t));
    expect(leaked).toEqual([]);
    expect(document.body.textContent).not.toContain('`');
  });
});
