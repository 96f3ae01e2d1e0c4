import { beforeEach, describe, expect, it, vi } from 'vitest';
import { parseDeepLink } from '../lib/deepLinks';
import { project, session, workspace } from '../test/fixtures';
import { freshModules } from '../test/testSupport';
import { untilTheTestsLimit } from '../test/limits';

let m: Awaited<ReturnType<typeof freshModules>>;
let links: typeof import('./deepLinks');
beforeEach(async () => {
  m = await freshModules();
  links = await import('./deepLinks');
});

const titles = () => m.toasts.useToastStore.getState().toasts.map((t) => `${t.title}: ${t.detail ?? ''}`);
const open = (url: string) => links.openDeepLink(parseDeepLink(url)!);
const signedIn = { url: 'https://vantorel.test', registered: true, connected: true };

type Tool = (args: Record<string, unknown>) => string;
const tools = (answers: Record<string, Tool>) =>
  m.fake.handle('vantorel_call', ({ tool, args }) => {
    const a = answers[tool];
    if (!a) throw { kind: 'server', message: `no ${tool}` };
    return a(args as Record<string, unknown>);
  });

describe('a link to an existing workspace', () => {
  const main = workspace({ id: 1, is_main: true, task_ref: 'ZQ-T12', path: '/src/app', branch: 'main' });
  const ws = workspace({ id: 10, task_ref: 'ZQ-T12', site: 'app-t12', branch: 'feat/t12' });
  const testTab = session({ id: 101, kind: 'command', command: 'npm test' });
  const agentTab = session({ id: 102, kind: 'agent' });
  let terminals: { id: string; exit_code: number | null }[];

  beforeEach(() => {
    m.projects.setState({ projects: [project({ id: 1, vantorel_project_key: 'ZQ' })], workspaces: { 1: [main, ws] }, loaded: true });
    m.fake.handle('sessions_list', () => [testTab, agentTab]);
    m.fake.handle('pty_list', () => terminals);
    m.fake.handle('pty_kill', () => null);
    m.fake.handle('sessions_touch', () => null);
    m.fake.handle('project_commands', () => [{ name: 'test', command: 'npm test' }, { name: 'lint', command: 'npm run lint' }]);
    m.fake.handle('sessions_create', ({ session: s }) => session({ id: 200, ...s }));
    terminals = [{ id: '101', exit_code: 1 }];
  });

  it('asks before restarting a finished command, skipping the main checkout', async () => {
    const done = open('kestrin://run/zq-t12?cmd=test');
    await vi.waitFor(() => expect(m.confirm.getState().request).not.toBeNull(), untilTheTestsLimit);
    expect(m.confirm.getState().request).toMatchObject({ title: 'Run test in feat/t12?', message: 'npm test', confirmLabel: 'Run' });
    m.confirm.getState().answer(true);
    await done;
    expect(m.projects.getState().selectedId).toBe(10);
    expect(m.fake.callsOf('pty_kill')).toEqual([{ id: '101' }]);
    expect(m.sessions.useSessionsStore.getState()).toMatchObject({ activeByWorkspace: { 10: 101 }, focusRequest: { sessionId: 101 } });
  });

  it('declining the run does nothing', async () => {
    const done = open('kestrin://run/ZQ-T12?cmd=lint');
    await vi.waitFor(() => expect(m.confirm.getState().request).not.toBeNull(), untilTheTestsLimit);
    expect(m.confirm.getState().request?.title).toBe('Run lint in feat/t12?');
    m.confirm.getState().answer(false);
    await done;
    expect(m.fake.callsOf('sessions_create')).toEqual([]);
  });

  it.each([
    ['a running command only activates', 'kestrin://run/ZQ-T12?cmd=test', [], 101],
    ['no tab named: the agent tab', 'kestrin://open/ZQ-T12', [{ id: '101', exit_code: 1 }], 102],
    ['an open link does not restart a finished command', 'kestrin://open/ZQ-T12?tab=test', [{ id: '101', exit_code: 1 }], 101],
  ])('%s, without asking', async (_, url, list, active) => {
    terminals = list;
    await open(url);
    expect(m.confirm.getState().request).toBeNull();
    expect(m.fake.callsOf('pty_kill')).toEqual([]);
    expect(m.sessions.useSessionsStore.getState().focusRequest?.sessionId).toBe(active);
  });

  it('opens a shell tab that is missing, in the workspace folder', async () => {
    await open('kestrin://open/ZQ-T12?tab=shell');
    expect(m.fake.callsOf('sessions_create')).toMatchObject([{ session: { workspace_id: 10, kind: 'shell', cwd: ws.path } }]);
    expect(m.sessions.useSessionsStore.getState().focusRequest?.sessionId).toBe(200);
  });

  it('names an unknown command', async () => {
    await open('kestrin://run/ZQ-T12?cmd=deploy');
    expect(titles()).toEqual(['Unknown command "deploy": Not found in the .vantorel file of the project']);
  });
});

describe('a link without a workspace', () => {
  const dialog = () => m.dialogs.useNewWorkspaceDialog.getState();

  it('signed out: the plain dialog with the lower-case branch, and no "not found"', async () => {
    m.projects.setState({ projects: [project({ id: 1, vantorel_project_key: 'ZQ' })], workspaces: { 1: [] }, loaded: true });
    await open('kestrin://open/ZQ-T12');
    expect(titles()).toEqual([]);
    expect(dialog()).toMatchObject({ open: true, projectId: 1, preset: { branch: 'feat/zq-t12', openAgent: true } });
    expect(m.fake.callsOf('vantorel_call')).toEqual([]);
  });

  it('an unlinked key toasts and lands in the only project; a task not found is offered as a plain workspace', async () => {
    m.board.setState({ status: signedIn });
    m.projects.setState({ projects: [project({ id: 3, name: 'web' })], workspaces: { 3: [] }, loaded: true });
    tools({});
    await open('kestrin://open/ZQ-T12');
    expect(titles()).toEqual([
      'No project linked to ZQ: Set the Vantorel project of web in its settings so that ZQ links land there directly.',
      'ZQ-T12 not found in Vantorel: A plain workspace is offered instead.',
    ]);
    expect(dialog()).toMatchObject({ open: true, projectId: 3, preset: { branch: 'feat/zq-t12' } });
  });

  it('a task found on the board starts it: mark, comment, prompt to the agent, reloads', async () => {
    m.board.setState({ status: signedIn });
    m.projects.setState({ projects: [project({ id: 1, vantorel_project_key: 'ZQ' })], workspaces: { 1: [] }, loaded: true });
    const log: string[] = [];
    tools({
      'list-my-tasks-tool': () => JSON.stringify([{ prefixed_id: 'ZQ-T12', title: 'Fix: crash on save', status: 'todo' }]),
      'list-milestones-tool': () => '[]',
      'update-task-status-tool': (a) => (log.push(`status ${a.status}`), ''),
      'add-task-comment-tool': (a) => (log.push(String(a.content)), ''),
      'get-task-prompt-tool': () => 'Do the task',
      'get-task-tool': () => (log.push('details'), '# Task: ZQ-T12'),
    });
    await open('kestrin://open/ZQ-T12?tab=shell');
    const preset = dialog().preset!;
    expect(preset).toMatchObject({ branch: 'fix/crash-on-save-ZQ-T12', openAgent: false, task: { ref: 'ZQ-T12', title: 'Fix: crash on save' } });

    let started: unknown = null;
    m.sessions.useSessionsStore.setState({ startAgent: async (_w: unknown, o: unknown) => (started = o) } as never);
    await preset.onReady!(workspace({ site: 'app-t12', branch: 'fix/crash-on-save-ZQ-T12' }), {
      markInProgress: true,
      openAgent: true,
      agent: 'codex',
      prompt: null,
    });
    expect(log).toEqual(['status in_progress', 'Started from Vantorel Tavrick: workspace `app-t12` on branch `fix/crash-on-save-ZQ-T12`.', 'details']);
    expect(started).toEqual({ agent: 'codex', initialPrompt: 'Do the task' });
    expect(titles()).toEqual([]);
  });

  it('a failing prompt says which item could not start', async () => {
    m.board.setState({ status: signedIn });
    m.projects.setState({ projects: [project({ id: 1, vantorel_project_key: 'ZQ' })], workspaces: { 1: [] }, loaded: true });
    tools({
      'list-my-tasks-tool': () => '[]',
      'list-milestones-tool': () => '- **Beta launch** (ZQ-M3)',
      'add-milestone-comment-tool': () => '',
    });
    await open('kestrin://open/ZQ-M3');
    const preset = dialog().preset!;
    expect(preset).toMatchObject({ branch: 'feat/beta-launch-ZQ-M3', task: { ref: 'ZQ-M3', kind: 'milestone' } });
    await preset.onReady!(workspace(), { markInProgress: false, openAgent: true, agent: 'claude', prompt: null });
    expect(titles()).toEqual(['Cannot start ZQ-M3: no get-milestone-prompt-tool']);
  });

  it('with no project at all', async () => {
    m.projects.setState({ projects: [], workspaces: {}, loaded: true });
    await open('kestrin://open/ZQ-T12');
    expect(titles()).toEqual(['No project for ZQ-T12: Add the project folder first.']);
    expect(dialog().open).toBe(false);
  });
});

it('a link waits for the projects, and fails with their load error', async () => {
  m.fake.handle('projects_list', () => {
    throw { kind: 'database', message: 'database is locked' };
  });
  const done = open('kestrin://open/ZQ-T12');
  await m.projects.getState().load().catch(() => {});
  await expect(done).rejects.toThrow('database is locked');
});
