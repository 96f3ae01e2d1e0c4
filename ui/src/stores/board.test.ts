import { beforeEach, describe, expect, it } from 'vitest';
import { freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
beforeEach(async () => {
  m = await freshModules();
});

const signedIn = { url: 'https://vantorel.test', registered: true, connected: true };
const signedOut = { ...signedIn, connected: false };
const account = { id: 1, name: 'Ada', email: 'ada@example.com', avatar: null };

describe('sign-in', () => {
  it('waits for the outcome event after a started sign-in; a status clears the error', async () => {
    m.fake.handle('vantorel_login', () => null);
    m.board.setState({ loginError: { kind: 'offline', message: 'earlier' } });
    await m.board.getState().login();
    expect(m.board.getState()).toMatchObject({ loggingIn: true, loginError: null });
    m.board.getState().setStatus(signedIn);
    expect(m.board.getState()).toMatchObject({ loggingIn: false, loginError: null, status: signedIn });
  });

  it('shows why a sign-in could not start', async () => {
    m.fake.handle('vantorel_login', () => {
      throw { kind: 'invalid', message: 'port 7757 is busy' };
    });
    await m.board.getState().login();
    expect(m.board.getState()).toMatchObject({
      loggingIn: false,
      loginError: { kind: 'invalid', message: 'port 7757 is busy' },
    });
  });

  it('brings the button back at once on cancel, even when the command fails', async () => {
    let cancelled = false;
    m.fake.handle('vantorel_login_cancel', () => {
      cancelled = true;
      throw { kind: 'invalid', message: 'no sign-in in progress' };
    });
    m.board.setState({ loggingIn: true });
    const cancel = m.board.getState().cancelLogin();
    expect(m.board.getState().loggingIn).toBe(false);
    await expect(cancel).resolves.toBeUndefined();
    expect(cancelled).toBe(true);
  });

  it('forgets the account and the board caches on sign-out; a signed-out status forgets the account', async () => {
    m.fake.handle('vantorel_logout', () => null).handle('vantorel_me', () => account);
    m.board.getState().setStatus(signedIn);
    await m.board.getState().loadAccount();
    m.board.setState({ boards: { ZQ: {} as never }, details: { 'ZQ-T1': {} as never }, remoteProjects: [{} as never] });
    await m.board.getState().logout();
    expect(m.board.getState()).toMatchObject({ account: null, boards: {}, details: {}, remoteProjects: [] });
    await m.board.getState().loadAccount();
    m.board.getState().setStatus(signedOut);
    expect(m.board.getState().account).toBeNull();
  });

  it('keeps the status unknown with its error when it cannot be read, until a status arrives', async () => {
    m.fake.handle('vantorel_status', () => {
      throw { kind: 'db', message: 'keyring locked' };
    });
    await m.board.getState().loadStatus();
    expect(m.board.getState()).toMatchObject({ status: null, statusError: { kind: 'db', message: 'keyring locked' } });
    m.board.getState().setStatus(signedOut);
    expect(m.board.getState()).toMatchObject({ status: signedOut, statusError: null });
  });
});

describe('board loads', () => {
  type Args = { tool: string; args: Record<string, unknown> };
  const toolCalls = () => m.fake.callsOf('vantorel_call') as unknown as Args[];
  const task = (ref: string, status: string, extra: object = {}) => ({ prefixed_id: ref, title: ref, status, ...extra });
  type Tool = (args: Record<string, unknown>) => string | Promise<string>;
  const answer = (tools: Record<string, Tool>) =>
    m.fake.handle('vantorel_call', ({ tool, args }) => {
      const a = tools[tool];
      if (!a) throw { kind: 'server', message: `no ${tool}` };
      return a(args as Record<string, unknown>);
    });

  it('retries the task list without the status filter, drops done tasks, then loads details one by one', async () => {
    let inFlight = 0;
    let most = 0;
    answer({
      'list-my-tasks-tool': (a) => {
        if (a.status) throw { kind: 'server', message: 'unknown argument status' };
        return JSON.stringify([
          task('ZQ-T1', 'in_progress'),
          task('ZQ-T2', 'in_progress', { pr_url: null }),
          task('ZQ-T3', 'done'),
          task('ZQ-T4', 'in_progress'),
          task('ZQ-T5', 'todo'),
          task('ZQ-T6', 'in_progress'),
        ]);
      },
      'list-milestones-tool': () => '- **Beta** (ZQ-M1)',
      'get-task-tool': async (a) => {
        inFlight++;
        most = Math.max(most, inFlight);
        await new Promise((r) => setTimeout(r, 1));
        inFlight--;
        if (a.prefixed_id === 'ZQ-T4') throw { kind: 'offline', message: 'gone' };
        return JSON.stringify(task(String(a.prefixed_id), 'in_progress', { pr_url: 'https://github.com/o/r/pull/1' }));
      },
    });
    m.board.setState({ details: { 'ZQ-T6': { ref: 'ZQ-T6', description: '', technicalDescription: '', messages: [], technicalMessages: [], extra: '' } } });
    await m.board.getState().refreshBoard('ZQ');
    const entry = m.board.getState().boards.ZQ!;
    expect(entry).toMatchObject({ loading: false, error: null, milestones: [{ id: 'ZQ-M1', name: 'Beta', progress: '' }] });
    expect(entry.tasks.map((t) => t.ref)).toEqual(['ZQ-T1', 'ZQ-T2', 'ZQ-T4', 'ZQ-T5', 'ZQ-T6']);
    expect(entry.loadedAt).not.toBeNull();
    expect(toolCalls().filter((c) => c.tool === 'list-my-tasks-tool').map((c) => c.args)).toEqual([
      { project_key: 'ZQ', status: 'todo,in_progress', format: 'json' },
      { project_key: 'ZQ', format: 'json' },
    ]);
    expect(toolCalls().filter((c) => c.tool === 'get-task-tool').map((c) => c.args.prefixed_id)).toEqual(['ZQ-T1', 'ZQ-T4']);
    expect(most).toBe(1);
    expect(m.board.getState().details['ZQ-T1']?.prUrl).toBe('https://github.com/o/r/pull/1');
    expect(m.board.getState().detailErrors['ZQ-T4']).toEqual({ kind: 'offline', message: 'gone' });
  });

  it('keeps the board when the milestones fail, and keeps the old lists when the tasks fail', async () => {
    answer({ 'list-my-tasks-tool': () => JSON.stringify([task('ZQ-T5', 'todo')]) });
    await m.board.getState().refreshBoard('ZQ');
    expect(m.board.getState().boards.ZQ).toMatchObject({ tasks: [{ ref: 'ZQ-T5' }], milestones: [], error: null });

    answer({});
    await m.board.getState().refreshBoard('ZQ');
    expect(m.board.getState().boards.ZQ).toMatchObject({
      tasks: [{ ref: 'ZQ-T5' }],
      loading: false,
      error: { kind: 'server', message: 'no list-my-tasks-tool' },
    });
  });

  it('serves cached details unless forced; a success clears the earlier error', async () => {
    let n = 0;
    answer({
      'get-task-tool': () => {
        if (n++ === 0) throw { kind: 'offline', message: 'gone' };
        return '# Task: ZQ-T1\n## Description\nv' + n;
      },
    });
    expect(await m.board.getState().loadDetails('ZQ-T1')).toBeNull();
    expect((await m.board.getState().loadDetails('ZQ-T1'))?.description).toBe('v2');
    expect(m.board.getState().detailErrors).toEqual({});
    expect((await m.board.getState().loadDetails('ZQ-T1'))?.description).toBe('v2');
    expect((await m.board.getState().loadDetails('ZQ-T1', true))?.description).toBe('v3');
  });

  it('posts comments by kind and stores the board projects; signing out forgets them', async () => {
    answer({
      'add-task-comment-tool': () => '',
      'add-milestone-comment-tool': () => '',
      'list-projects-tool': () => JSON.stringify([{ key: 'ZQ', name: 'Web' }]),
    });
    m.fake.handle('vantorel_logout', () => null);
    await m.board.getState().postBoardComment('ZQ-T1', 'hi');
    await m.board.getState().postBoardComment('ZQ-M2', 'yo');
    expect(toolCalls()).toEqual([
      { tool: 'add-task-comment-tool', args: { prefixed_id: 'ZQ-T1', content: 'hi', channel: 'technical' } },
      { tool: 'add-milestone-comment-tool', args: { prefixed_id: 'ZQ-M2', content: 'yo' } },
    ]);
    expect(await m.board.getState().loadRemoteProjects()).toEqual([{ key: 'ZQ', name: 'Web', role: '', url: null }]);
    await m.board.getState().logout();
    expect(m.board.getState().remoteProjects).toEqual([]);
  });
});
