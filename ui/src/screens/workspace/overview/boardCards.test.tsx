import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import type { Workspace } from '../../../bridge';
import type { BoardEntry, TaskDetails, TaskSummary } from '../../../lib/board';
import { project, workspace } from '../../../test/fixtures';
import { flush, freshModules } from '../../../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let BoardItemCard: typeof import('./BoardItemCard').BoardItemCard;
let loadDetails: Mock<(ref: string, force?: boolean) => Promise<TaskDetails | null>>;
let refreshBoard: Mock<(key: string) => Promise<void>>;

const task = (over: Partial<TaskSummary> = {}): TaskSummary => ({
  ref: 'DEMO-T1',
  title: 'Add the login page',
  priority: 'P2',
  project: 'Demo',
  milestone: 'Beta',
  milestoneId: 'DEMO-M1',
  status: 'todo',
  ...over,
});
const details = (over: Partial<TaskDetails> = {}): TaskDetails => ({
  ref: 'DEMO-T1',
  description: 'See ![mockup](https://img.test/m.png)\n\n<p style="color:red">Styled</p>\n\n- [x] form',
  technicalDescription: '',
  messages: [{ date: '2026-01-02 10:00', author: 'Ana', content: 'Looks **fine**' }],
  technicalMessages: [],
  extra: '',
  ...over,
});
const entry = (over: Partial<BoardEntry> = {}): BoardEntry => ({
  tasks: [task()],
  milestones: [{ id: 'DEMO-M1', name: 'Beta', progress: '50% (1/2)' }],
  loading: false,
  error: null,
  loadedAt: 1,
  ...over,
});
const taskWs = workspace({ id: 11, task_ref: 'DEMO-T1' });

beforeEach(async () => {
  m = await freshModules();
  BoardItemCard = (await import('./BoardItemCard')).BoardItemCard;
  loadDetails = vi.fn(async () => null);
  refreshBoard = vi.fn(async () => {});
  m.projects.setState({
    projects: [project({ vantorel_project_key: 'DEMO' })],
    workspaces: { 1: [workspace({ id: 10, is_main: true }), taskWs] },
  });
  m.board.setState({
    status: { url: 'https://v.test', registered: true, connected: true },
    boards: { DEMO: entry() },
    details: { 'DEMO-T1': details() },
    loadDetails,
    refreshBoard,
  });
  m.fake
    .handle('vantorel_call', ({ tool, args }) => {
      const id = (args as { prefixed_id: string }).prefixed_id;
      if (tool === 'get-milestone-specs-tool' && id === 'DEMO-M1') return '# Specs\n### DEMO-S1: Sign-in\n## DEMO-S2: not one';
      if (tool === 'get-spec-tool' && id === 'DEMO-S1') return 'The **sign-in** form';
      throw { kind: 'server', message: 'no such item' };
    })
    .handle('shell:open_url', () => null);
});
afterEach(cleanup);

const card = (ws: Workspace) => render(<BoardItemCard workspace={ws} />);
const sheet = () => document.querySelector('[data-task-sheet]');

describe('task card', () => {
  it('shows the reference, badge, title and milestone, and loads the details without forcing', () => {
    card(taskWs);
    const box = document.querySelector('[data-task-card="DEMO-T1"]')!;
    expect(box.textContent).toContain('DEMO-T1');
    expect(box.querySelector('[data-badge]')?.textContent).toBe('to do');
    expect(screen.getByText('Add the login page')).toBeTruthy();
    expect(screen.getByText('Beta')).toBeTruthy();
    expect(loadDetails.mock.calls).toEqual([['DEMO-T1']]);
    expect(refreshBoard).not.toHaveBeenCalled();
  });

  it.each([
    ['connected and never loaded', true, undefined, [['DEMO']]],
    ['signed out', false, undefined, []],
    ['already loaded', true, entry(), []],
    ['loading', true, entry({ loadedAt: null, loading: true }), []],
  ])('refreshes the linked board when %s', (_, connected, board, calls) => {
    m.board.setState({
      status: { url: 'https://v.test', registered: true, connected },
      boards: board ? { DEMO: board } : {},
    });
    card(taskWs);
    expect(refreshBoard.mock.calls).toEqual(calls);
  });

  it('shows a failed details load in place, and "Loading…" while nothing is known', () => {
    m.board.setState({ boards: {}, details: {}, detailErrors: { 'DEMO-T1': { kind: 'offline' } } });
    const { unmount } = card(taskWs);
    expect(screen.getByText('offline')).toBeTruthy();
    expect(screen.queryByText('Open task →')).toBeNull();
    unmount();
    m.board.setState({ detailErrors: {} });
    card(taskWs);
    expect(screen.getByText('Loading…')).toBeTruthy();
  });

  it('offers the pull request of a task in review', async () => {
    m.board.setState({ boards: { DEMO: entry({ tasks: [task({ status: 'in_progress', prUrl: 'https://github.com/o/r/pull/7' })] }) } });
    card(taskWs);
    expect(document.querySelector('[data-badge]')?.textContent).toBe('in review');
    fireEvent.click(screen.getByText('Pull request ↗'));
    await act(flush);
    expect(m.fake.calls.filter((c) => c.cmd === 'shell:open_url').map((c) => c.args.url)).toEqual(['https://github.com/o/r/pull/7']);
  });
});

describe('milestone card', () => {
  it.each([
    ['DEMO-M1', entry(), ['DEMO-M1', '50% (1/2)', 'Beta']],
    ['DEMO-M3', entry(), ['DEMO-M3', 'Milestone not found on the board of the project.']],
    ['DEMO-M1', undefined, ['DEMO-M1', 'Milestone not found on the board of the project.']],
  ])('%s on %s', (ref, board, texts) => {
    m.board.setState({ status: null, boards: board ? { DEMO: board } : {} });
    card(workspace({ id: 12, task_ref: ref }));
    const box = document.querySelector(`[data-milestone-card="${ref}"]`)!;
    for (const text of texts) expect(box.textContent).toContain(text);
    expect(document.querySelector('[data-task-card]')).toBeNull();
    expect(loadDetails).not.toHaveBeenCalled();
  });
});

describe('task details sheet', () => {
  const openSheet = async () => {
    card(taskWs);
    fireEvent.click(screen.getByText('Open task →'));
    await waitFor(() => expect(sheet()).not.toBeNull());
    await act(flush);
    return sheet()!;
  };

  it('shows the task with its description rendered safely, its specs and comments, and reloads the details', async () => {
    const root = await openSheet();
    expect(loadDetails.mock.calls).toContainEqual(['DEMO-T1', true]);
    expect(root.querySelector('h2')?.textContent).toBe('Add the login page');
    expect(root.textContent).toContain('P2');
    const description = root.querySelector('[data-sheet-section="Description"]')!;
    expect(description.querySelector('img')).toBeNull();
    expect(description.querySelector('a')?.textContent).toBe('mockup');
    expect(description.querySelector('[style]')).toBeNull();
    expect(root.querySelector('[data-sheet-section="Technical description"]')!.textContent).toContain('No technical description');
    expect(root.querySelector('[data-sheet-section="Comments"]')!.textContent).toContain('Looks **fine**');
    expect(root.querySelector('[data-sheet-section="Technical comments"]')!.textContent).toContain('None');

    const specs = root.querySelector('[data-sheet-section="Specs"]')!;
    expect(specs.querySelectorAll('li')).toHaveLength(1);
    fireEvent.click(screen.getByText('DEMO-S1'));
    await act(flush);
    expect(root.querySelector('[data-spec="DEMO-S1"] strong')?.textContent).toBe('sign-in');
    fireEvent.click(screen.getByText('hide'));
    expect(root.querySelector('[data-spec]')).toBeNull();
  });

  it('says so when a spec cannot be loaded, and when the milestone has none', async () => {
    m.fake.handle('vantorel_call', ({ tool }) => {
      if (tool === 'get-milestone-specs-tool') return '### DEMO-S9: Gone';
      throw { kind: 'server' };
    });
    const root = await openSheet();
    fireEvent.click(screen.getByText('DEMO-S9'));
    await act(flush);
    expect(root.querySelector('[data-spec="DEMO-S9"]')?.textContent).toContain('Cannot load this spec.');
    cleanup();
    m.board.setState({ boards: { DEMO: entry({ tasks: [task({ milestoneId: null, milestone: 'Unlisted' })] }) } });
    expect((await openSheet()).textContent).toContain('No spec linked to this milestone');
  });

  it('opens on a task known only from its details, loading its specs once', async () => {
    // Stores a fresh record on every load, as the service's answer would.
    loadDetails.mockImplementation(async (ref) => {
      const fresh = details({ summary: task() });
      m.board.setState((s) => ({ details: { ...s.details, [ref]: fresh } }));
      return fresh;
    });
    m.board.setState({ status: null, boards: {}, details: { 'DEMO-T1': details({ summary: task() }) } });
    const root = await openSheet();
    await act(flush);
    await act(flush);
    expect(root.querySelector('[data-sheet-section="Specs"] li')?.textContent).toContain('Sign-in');
    const specCalls = m.fake.calls.filter((c) => c.cmd === 'vantorel_call' && c.args.tool === 'get-milestone-specs-tool');
    expect(specCalls.map((c) => c.args.args)).toEqual([{ prefixed_id: 'DEMO-M1' }]);
    expect(loadDetails.mock.calls.filter((c) => c[1] === true)).toHaveLength(1);
  });

  it('closes on Esc and gives the focus back', async () => {
    await openSheet();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await waitFor(() => expect(sheet()).toBeNull());
    expect(screen.getByText('Open task →')).toBeTruthy();
  });

  it.each([
    ['todo', 'no workspace', [], ['New workspace…']],
    ['todo', 'its workspace', [taskWs], ['New workspace…', 'Go to workspace']],
    ['in_progress', 'its workspace', [taskWs], ['Go to workspace']],
    ['in_progress', 'only the main checkout', [workspace({ id: 10, is_main: true, task_ref: 'DEMO-T1' })], []],
    ['done', 'its workspace', [taskWs], []],
  ])('a task %s with %s offers %j', async (status, _, list, actions) => {
    m.projects.setState({ workspaces: { 1: list } });
    m.board.setState({ boards: { DEMO: entry({ tasks: [task({ status })] }) } });
    const root = await openSheet();
    expect(Array.from(root.querySelectorAll('[data-task-actions] button')).map((b) => b.textContent)).toEqual(actions);
  });

  it('starts the task through the New workspace dialog, or goes to its workspace', async () => {
    await openSheet();
    fireEvent.click(screen.getByText('New workspace…'));
    await waitFor(() => expect(sheet()).toBeNull());
    const dialog = m.dialogs.useNewWorkspaceDialog.getState();
    expect([dialog.open, dialog.projectId, dialog.preset?.task, dialog.preset?.openAgent]).toEqual([
      true,
      1,
      { ref: 'DEMO-T1', title: 'Add the login page' },
      false,
    ]);

    m.board.setState({ boards: { DEMO: entry({ tasks: [task({ status: 'in_progress' })] }) } });
    fireEvent.click(screen.getByText('Open task →'));
    await waitFor(() => expect(sheet()).not.toBeNull());
    fireEvent.click(screen.getByText('Go to workspace'));
    await waitFor(() => expect(sheet()).toBeNull());
    expect(m.projects.getState().selectedId).toBe(11);
  });
});
