import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { project, session, workspace } from '../../test/fixtures';
import { flush, freshModules } from '../../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let Sidebar: typeof import('./Sidebar').Sidebar;
let TooltipProvider: typeof import('../../components/Tooltip').TooltipProvider;
const iconRenders: string[] = [];

beforeEach(async () => {
  iconRenders.length = 0;
  m = await freshModules();
  vi.doMock('../../components/StateIcon', () => ({
    StateIcon: ({ state }: { state: string }) => {
      iconRenders.push(state);
      return <i data-icon={state} />;
    },
  }));
  Sidebar = (await import('./Sidebar')).Sidebar;
  TooltipProvider = (await import('../../components/Tooltip')).TooltipProvider;
  m.fake.handle('sessions_list', ({ workspaceId }) =>
    workspaceId === 10 ? [session({ id: 100, workspace_id: 10, kind: 'agent' })] : [session({ id: 200, workspace_id: 20 })],
  );
  m.fake.handle('notepads_list', () => []);
  m.fake.handle('settings_set', () => null);
  m.projects.setState({
    loaded: true,
    projects: [project({ id: 1, name: 'shop' }), project({ id: 2, name: 'blog' })],
    workspaces: {
      1: [workspace({ id: 10, project_id: 1, branch: 'main', is_main: true })],
      2: [workspace({ id: 20, project_id: 2, branch: 'main', is_main: true })],
    },
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.doUnmock('../../components/StateIcon');
});

async function show() {
  render(
    <TooltipProvider>
      <Sidebar hidden={false} onNewWorkspace={() => {}} />
    </TooltipProvider>,
  );
  // The tab lists are asked for once the first rows are drawn.
  await act(() => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  await act(flush);
}

const range = (from: number, n: number) => Array.from({ length: n }, (_, i) => from + i);

const header = (name: string) => screen.getByRole('button', { name }).closest('[data-project-index]')!.firstElementChild!;

function press(el: Element, dy: number) {
  fireEvent.pointerDown(el, { button: 0, clientY: 100, pointerId: 1 });
  fireEvent.pointerMove(el, { clientY: 100 + dy, pointerId: 1 });
  fireEvent.pointerUp(el, { clientY: 100 + dy, pointerId: 1 });
}

describe('sidebar', () => {
  it('a press moved 3 px opens the project page; 5 px is a drag that eats the click', async () => {
    await show();
    const name = screen.getByRole('button', { name: 'shop' });
    press(header('shop'), 3);
    fireEvent.click(name);
    expect(m.projects.getState()).toMatchObject({ view: 'project', projectPageId: 1 });

    m.projects.getState().showHome();
    press(header('shop'), 5);
    fireEvent.click(name);
    expect(m.projects.getState().view).toBe('home');
    // Released off the row, the swallowed click must not eat the next real one.
    fireEvent.pointerDown(header('shop'), { button: 0, clientY: 100 });
    fireEvent.click(name);
    expect(m.projects.getState().view).toBe('project');

    // Nor a click without a press (a key on a focused button) once the release has passed.
    m.projects.getState().showHome();
    press(header('shop'), 5);
    await act(() => new Promise((r) => setTimeout(r, 0)));
    fireEvent.click(name);
    expect(m.projects.getState().view).toBe('project');
  });

  it('dragging onto another project reorders; a failed move rolls back with a toast', async () => {
    await show();
    document.elementFromPoint = () => screen.getByRole('button', { name: 'blog' });
    m.fake.handle('projects_reorder', () => {
      throw { kind: 'db', message: 'locked' };
    });
    await act(async () => {
      press(header('shop'), 30);
      await flush();
    });
    expect(m.fake.callsOf('projects_reorder')).toEqual([{ projectIds: [2, 1] }]);
    expect(m.projects.getState().projects.map((p) => p.id)).toEqual([1, 2]);
    expect(m.toasts.useToastStore.getState().toasts.map((t) => t.title)).toContain('Cannot move the project');
  });

  it("one session's status change redraws only its own workspace's rows", async () => {
    await show();
    // Both workspaces' tab lists must have come, or the change has no row to redraw.
    await waitFor(() => expect(Object.keys(m.sessions.useSessionsStore.getState().byWorkspace)).toHaveLength(2));
    iconRenders.length = 0;
    act(() =>
      m.sessions.useSessionsStore
        .getState()
        .applyAgentStatuses([{ session_id: 100, status: 'working', claude_session_uuid: null, ai_title: null }]),
    );
    expect(iconRenders.length).toBeGreaterThan(0);
    expect(iconRenders.every((s) => s === 'working')).toBe(true);
    expect(document.querySelector('[data-workspace-row="20"] [data-icon]')?.getAttribute('data-icon')).toBe('idle');
  });

  it('marks a workspace as provisioning while its creation is starting or provisioning', async () => {
    const { useCreationsStore } = await import('../../stores/creations');
    await show();
    const mark = () => document.querySelector('[data-workspace-row="20"] [aria-label="provisioning"]');
    expect(mark()).toBeNull();
    const creation = { id: 1, workspace: workspace({ id: 20, project_id: 2 }), phase: 'provisioning' } as never;
    act(() => useCreationsStore.setState({ creations: [creation] }));
    expect(mark()).not.toBeNull();
    expect(document.querySelector('[data-workspace-row="10"] [aria-label="provisioning"]')).toBeNull();
    act(() => useCreationsStore.setState({ creations: [{ ...(creation as object), phase: 'ready' } as never] }));
    expect(mark()).toBeNull();
  });

  it('during the first load shows a project once its list has come', async () => {
    m.projects.setState((s) => ({ loaded: false, workspaces: { 1: s.workspaces[1]! } }));
    await show();
    const sections = () => [...document.querySelectorAll('[data-project-id]')].map((e) => e.getAttribute('data-project-id'));
    expect(sections()).toEqual(['1']);
    act(() => m.projects.setState({ loaded: true }));
    expect(sections()).toEqual(['1', '2']);
  });

  it('the filter finds a workspace by task reference; Escape clears it', async () => {
    m.projects.setState((s) => ({
      workspaces: { ...s.workspaces, 2: [...s.workspaces[2]!, workspace({ id: 21, project_id: 2, branch: 'feat/y', task_ref: 'ZQ-T12' })] },
    }));
    await show();
    const field = screen.getByRole('textbox', { name: 'Filter workspaces' });
    fireEvent.change(field, { target: { value: 'zq-t1' } });
    expect([...document.querySelectorAll('[data-workspace-row]')].map((r) => r.getAttribute('data-workspace-row'))).toEqual(['21']);
    expect(screen.queryByRole('button', { name: 'shop' })).toBeNull();
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(m.projects.getState().filter).toBe('');
    expect(document.querySelectorAll('[data-workspace-row]')).toHaveLength(3);
  });

  it('draws the rows of projects far from the view only once they come near, keeping their space', async () => {
    let resized: ResizeObserverCallback = () => {};
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(callback: ResizeObserverCallback) {
          resized = callback;
        }
        observe() {}
        disconnect() {}
      },
    );
    // A list that shows 300 px; the first project's 60 rows with a tab each put the second one
    // 3,000 px down.
    let scrollTop = 0;
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.dataset.projectList !== undefined ? 300 : 0;
    });
    vi.spyOn(HTMLElement.prototype, 'scrollTop', 'get').mockImplementation(() => scrollTop);
    m.projects.setState((s) => ({
      workspaces: {
        ...s.workspaces,
        1: [...s.workspaces[1]!, ...Array.from({ length: 59 }, (_, i) => workspace({ id: 1000 + i, project_id: 1, branch: `w${i}` }))],
      },
    }));
    await show();
    const rows = () => [...document.querySelectorAll('[data-workspace-row]')].map((r) => r.getAttribute('data-workspace-row'));
    expect(rows()).toHaveLength(60);
    expect(rows()).not.toContain('20');
    const far = document.querySelector('[data-project-id="2"]')!;
    expect(far.querySelector<HTMLElement>('[data-rows-placeholder]')!.style.height).toBe(`${27 + 22}px`);

    // Scrolled to within reach, its rows come; a narrower list keeps them while they stay near.
    scrollTop = 2600;
    fireEvent.scroll(document.querySelector('[data-project-list]')!);
    expect(rows()).toContain('20');
    act(() => resized([], {} as ResizeObserver));
    expect(rows()).toContain('20');
  });

  it('a filter key draws the sections it brings within reach, not those it moves away, and no row that stays', async () => {
    vi.stubGlobal(
      'ResizeObserver',
      class {
        observe() {}
        disconnect() {}
      },
    );
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.dataset.projectList !== undefined ? 300 : 0;
    });
    const many = (projectId: number, from: number) =>
      Array.from({ length: 40 }, (_, i) => workspace({ id: from + i, project_id: projectId, branch: `feat/w${i}` }));
    m.projects.setState((s) => ({
      projects: [...s.projects, project({ id: 3, name: 'docs' })],
      workspaces: { 1: s.workspaces[1]!, 2: many(2, 2000), 3: many(3, 3000) },
    }));
    await show();
    const rows = () => [...document.querySelectorAll('[data-workspace-row]')].map((r) => Number(r.getAttribute('data-workspace-row')));
    // Only "shop" and the start of "blog" lie within reach of the view.
    expect(rows().some((id) => id >= 3000)).toBe(false);
    const field = screen.getByRole('textbox', { name: 'Filter workspaces' });
    // A key's own frame draws the sections in view; those further within reach follow after it.
    const afterFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    fireEvent.change(field, { target: { value: 'w3' } });
    // "shop" has no match; "blog" and "docs" keep w3 and w30..w39: "blog" fills the view, and
    // "docs" lies within reach.
    expect(rows()).toEqual([2003, ...range(2030, 10)]);
    await afterFrame();
    expect(rows()).toEqual([2003, ...range(2030, 10), 3003, ...range(3030, 10)]);
    fireEvent.change(field, { target: { value: 'w' } });
    // Every row matches again: "blog" fills the reach, and "docs", moved away, is not drawn.
    expect(rows().length).toBeGreaterThan(10);
    expect(rows().every((id) => id < 3000)).toBe(true);
    await afterFrame();
    expect(rows().every((id) => id < 3000)).toBe(true);
    fireEvent.change(field, { target: { value: 'blog' } });
    await afterFrame();
    iconRenders.length = 0;
    fireEvent.change(field, { target: { value: 'blo' } });
    await afterFrame();
    expect(rows().every((id) => id >= 2000 && id < 3000)).toBe(true);
    expect(iconRenders).toEqual([]);
  });
});
