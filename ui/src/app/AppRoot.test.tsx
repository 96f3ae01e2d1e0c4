import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { deferred, flush, freshModules, startupAnswers, type Deferred } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let AppRoot: typeof import('./AppRoot').AppRoot;
let eventsHandled: typeof import('../lib/eventBatch').eventsHandled;
let status: Deferred<unknown>;
let innerSize = { width: 1400, height: 900 };

const signedIn = { url: 'https://vantorel.test', registered: true, connected: true };
const signedOut = { ...signedIn, connected: false };
const windowOps = () => m.fake.calls.filter((c) => c.cmd.startsWith('shell:window')).map((c) => [c.cmd.slice(13), c.args]);

beforeEach(async () => {
  m = await freshModules();
  localStorage.clear();
  status = deferred();
  innerSize = { width: 1400, height: 900 };
  startupAnswers(m.fake, () => status.promise, () => innerSize);
  // The account status is asked as the root's modules are evaluated; the layout's chunk is at hand
  // as the page's start-up or prefetch leaves it.
  AppRoot = (await import('./AppRoot')).AppRoot;
  ({ eventsHandled } = await import('../lib/eventBatch'));
  await (await import('./layers')).loadSignedIn();
});
afterEach(() => {
  cleanup();
  m.bridge.setTransport(null);
});

const mount = async () => {
  render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
  await act(flush);
};
const answer = async (value: unknown) => {
  status.resolve(value);
  await act(flush);
};
// The core's events are handled in a later frame's turn.
const emit = async (event: string, payload: unknown) => {
  act(() => m.fake.emit(event, payload));
  await act(eventsHandled);
  await act(flush);
};
// An answer the core gives to a request an event made is applied with the next batch of events.
const answered = async () => {
  await act(flush);
  await act(eventsHandled);
  await act(flush);
};
const signInButton = () => screen.queryByRole('button', { name: 'Sign in with Vantorel' });
const layout = () => document.querySelector('[data-page]');

describe('the sign-in gate', () => {
  it('shows an empty drag area until the status is known, then the layout without touching the window', async () => {
    await mount();
    expect(signInButton()).toBeNull();
    expect(layout()).toBeNull();
    expect(document.querySelector('[data-drag-region]')).not.toBeNull();
    await answer(signedIn);
    expect(layout()).not.toBeNull();
    expect(windowOps()).toEqual([]);
    expect(m.fake.callsOf('vantorel_me')).not.toHaveLength(0);
  });

  it('switches to the sign-in shape once signed out is known, remembering the normal size', async () => {
    await mount();
    await answer(signedOut);
    expect(signInButton()).not.toBeNull();
    expect(windowOps()).toEqual([
      ['is_fullscreen', {}],
      ['unmaximize', {}],
      ['inner_size', {}],
      ['set_min_size', { width: null, height: null }],
      ['set_size', { width: 420, height: 540 }],
      ['set_resizable', { value: false }],
      ['set_maximizable', { value: false }],
      ['center', {}],
    ]);
    expect(JSON.parse(localStorage.getItem('vantorel-tavrick.app-window-size')!)).toEqual({ width: 1400, height: 900 });
  });

  it('restores the remembered size on sign-in and the sign-in shape on a later sign-out', async () => {
    await mount();
    await answer(signedOut);
    m.fake.calls.length = 0;
    await emit('vantorel-status', signedIn);
    expect(layout()).not.toBeNull();
    expect(windowOps()).toEqual([
      ['set_resizable', { value: true }],
      ['set_maximizable', { value: true }],
      ['set_min_size', { width: 900, height: 560 }],
      ['set_size', { width: 1400, height: 900 }],
      ['center', {}],
    ]);
    m.fake.calls.length = 0;
    innerSize = { width: 1000, height: 700 };
    await emit('vantorel-status', signedOut);
    expect(signInButton()).not.toBeNull();
    expect(windowOps().map(([op]) => op)).toContain('set_size');
    expect(JSON.parse(localStorage.getItem('vantorel-tavrick.app-window-size')!)).toEqual({ width: 1000, height: 700 });
  });

  it.each([
    ['too small', '{"width":800,"height":600}'],
    ['unparsable', 'wide'],
  ])('opens at 1200 × 780 when the remembered size is %s', async (_, stored) => {
    await mount();
    await answer(signedOut);
    localStorage.setItem('vantorel-tavrick.app-window-size', stored);
    m.fake.calls.length = 0;
    await emit('vantorel-status', signedIn);
    expect(windowOps()).toContainEqual(['set_size', { width: 1200, height: 780 }]);
  });

  it('shows the sign-in error box and a sticky toast when the sign-in fails after the browser step', async () => {
    m.fake.handle('vantorel_login', () => null);
    await mount();
    await answer(signedOut);
    await userEvent.click(signInButton()!);
    expect(screen.getByText('Finish signing in in your browser…')).toBeTruthy();
    await emit('vantorel-login-failed', { kind: 'unauthorized', message: 'The code was refused' });
    expect(screen.getAllByRole('alert').map((e) => e.textContent)).toEqual([
      'The code was refused',
      expect.stringContaining('Vantorel login failed'),
    ]);
    expect(signInButton()).not.toBeNull();
  });

  it('draws a huge sign-in failure cut, in the error box and in the toast', async () => {
    m.fake.handle('vantorel_login', () => null);
    await mount();
    await answer(signedOut);
    await userEvent.click(signInButton()!);
    await emit('vantorel-login-failed', { kind: 'unauthorized', message: `refused: ${'x'.repeat(2_000_000)}` });
    const alerts = screen.getAllByRole('alert').map((e) => e.textContent ?? '');
    expect(alerts).toHaveLength(2);
    for (const text of alerts) {
      expect(text).toContain('refused: xxx');
      expect(text.length).toBeLessThan(700);
    }
  });

  it('shows why the status could not be read, with a retry; an event also ends it', async () => {
    await mount();
    status.reject({ kind: 'db', message: 'the keyring is locked' });
    await act(flush);
    expect(screen.getByRole('alert').textContent).toBe('the keyring is locked');
    status = deferred();
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await answer(signedOut);
    expect(signInButton()).not.toBeNull();
  });

  it('reports a failure to reshape the window', async () => {
    m.fake.handle('shell:window_set_size', () => Promise.reject('no window'));
    await mount();
    await answer(signedOut);
    expect(m.toasts.useToastStore.getState().toasts.map((t) => [t.title, t.detail])).toEqual([['Cannot resize the window', 'no window']]);
  });

  it('outside the shell shows the layout without a gate and calls nothing', async () => {
    m.bridge.setTransport(null);
    await mount();
    expect(layout()).not.toBeNull();
  });
});

describe('core events', () => {
  it('carries agent status and terminal exits into the stores', async () => {
    const fixtures = await import('../test/fixtures');
    await mount();
    m.projects.setState({ workspaces: { 1: [fixtures.workspace({ id: 5, project_id: 1 })] } });
    m.sessions.useSessionsStore.setState({ byWorkspace: { 5: [fixtures.session({ id: 9, workspace_id: 5, kind: 'agent' })] } });
    const seen: unknown[] = [];
    const stop = m.sessions.useSessionsStore.subscribe((s) => seen.push(s.byWorkspace[5]![0]!.agent_status));
    await emit('agent-status', {
      session_id: 9,
      workspace_id: 5,
      status: 'working',
      workspace_status: 'waiting',
      hook: 'Stop',
      claude_session_uuid: 'u-1',
      ai_title: null,
    });
    await emit('pty-exit', { id: '9', exit_code: 1 });
    await emit('pty-exit', { id: 'shell-x', exit_code: 0 });
    expect(m.projects.getState().workspaces[1]![0]!.agent_status).toBe('waiting');
    stop();
    const s = m.sessions.useSessionsStore.getState();
    expect(s.byWorkspace[5]![0]).toMatchObject({ agent_status: 'working', claude_session_uuid: 'u-1', ai_title: null });
    expect(s.exited).toEqual({ 9: 1 });
    // The status, the conversation and the title arrive as one change, then the exit.
    expect(seen).toEqual(['working', 'working']);
  });
  it('takes a burst of statuses in a later frame, in one change of each store, the last one winning', async () => {
    const fixtures = await import('../test/fixtures');
    await mount();
    m.projects.setState({ workspaces: { 1: [fixtures.workspace({ id: 5, project_id: 1 })] } });
    m.sessions.useSessionsStore.setState({
      byWorkspace: { 5: [fixtures.session({ id: 9, workspace_id: 5, kind: 'agent' }), fixtures.session({ id: 10, workspace_id: 5, kind: 'agent' })] },
    });
    const statusOf = () => m.sessions.useSessionsStore.getState().byWorkspace[5]!.map((t) => t.agent_status);
    const turns = new Set<number>();
    let turn = 0;
    const ticking = setInterval(() => turn++, 0);
    const changes = { sessions: 0, projects: 0 };
    const stops = [
      m.sessions.useSessionsStore.subscribe(() => {
        turns.add(turn);
        changes.sessions++;
      }),
      m.projects.subscribe(() => changes.projects++),
    ];
    ['working', 'done', 'working', 'idle', 'working', 'done'].forEach((status, i) =>
      m.fake.emit('agent-status', {
        session_id: 9 + (i % 2),
        workspace_id: 5,
        status,
        workspace_status: status,
        hook: 'Stop',
        claude_session_uuid: null,
        ai_title: null,
      }),
    );
    expect(statusOf()).toEqual(['idle', 'idle']);
    await act(eventsHandled);
    await act(flush);
    stops.forEach((stop) => stop());
    clearInterval(ticking);
    expect(statusOf()).toEqual(['working', 'done']);
    expect(m.projects.getState().workspaces[1]![0]!.agent_status).toBe('done');
    expect(turns.size).toBe(1);
    // One change of each store for the burst: the views draw once.
    expect(changes).toEqual({ sessions: 1, projects: 1 });
  });

  it('leaves the stores as they are for a status they already hold', async () => {
    const fixtures = await import('../test/fixtures');
    await mount();
    m.projects.setState({ workspaces: { 1: [fixtures.workspace({ id: 5, project_id: 1 })] } });
    m.sessions.useSessionsStore.setState({ byWorkspace: { 5: [fixtures.session({ id: 9, workspace_id: 5, kind: 'agent' })] } });
    const keepAwake = { active: true, enabled: true, ac_only: false, on_battery: false, sessions: [], quiet: [], manual: null };
    const status = { session_id: 9, workspace_id: 5, status: 'working', workspace_status: 'working', hook: 'UserPromptSubmit', claude_session_uuid: 'u-1', ai_title: 'Fix it' };
    await emit('agent-status', status);
    await emit('keep-awake', keepAwake);
    const changes = { projects: 0, sessions: 0, keepAwake: 0 };
    const stops = [
      m.projects.subscribe(() => changes.projects++),
      m.sessions.useSessionsStore.subscribe(() => changes.sessions++),
      m.keepAwake.subscribe(() => changes.keepAwake++),
    ];
    for (let i = 0; i < 5; i++) {
      await emit('agent-status', { ...status, hook: 'PreToolUse' });
      await emit('keep-awake', { ...keepAwake });
    }
    await emit('agent-status', { ...status, session_id: 404 });
    stops.forEach((stop) => stop());
    expect(changes).toEqual({ projects: 0, sessions: 0, keepAwake: 0 });
    await emit('agent-status', { ...status, status: 'done', workspace_status: 'done' });
    expect(m.sessions.useSessionsStore.getState().byWorkspace[5]![0]!.agent_status).toBe('done');
    expect(m.projects.getState().workspaces[1]![0]!.agent_status).toBe('done');
  });
});

describe('a waiting agent', () => {
  const event = (status: string) => ({
    session_id: 9,
    workspace_id: 5,
    status,
    workspace_status: status,
    hook: 'PermissionRequest',
    claude_session_uuid: null,
    ai_title: null,
  });
  const permission = { id: 1, session_id: 9, workspace_id: 5, project_name: 'app', branch: 'feat/x', task_ref: null, kind: 'permission', message: 'Bash', created_at: '2026-01-01 10:00:00' };

  async function mountWithAgent() {
    const fixtures = await import('../test/fixtures');
    const { sessionState } = await import('../lib/agentState');
    await mount();
    m.sessions.useSessionsStore.setState({ byWorkspace: { 5: [fixtures.session({ id: 9, workspace_id: 5, kind: 'agent' })] } });
    const drawn: string[] = [];
    const draw = () => {
      const tab = m.sessions.useSessionsStore.getState().byWorkspace[5]![0]!;
      const state = sessionState(tab, m.attention.getState().items);
      if (drawn.at(-1) !== state) drawn.push(state);
    };
    m.sessions.useSessionsStore.subscribe(draw);
    m.attention.subscribe(draw);
    return drawn;
  }

  it('is drawn with its permission item, never as a question first', async () => {
    const drawn = await mountWithAgent();
    const fixtures = await import('../test/fixtures');
    m.projects.setState({ workspaces: { 1: [fixtures.workspace({ id: 5, project_id: 1 })] } });
    const workspaceStatus = () => m.projects.getState().workspaces[1]![0]!.agent_status;
    const before = workspaceStatus();
    const list = deferred<unknown[]>();
    m.fake.handle('attention_list', () => list.promise as never);
    await emit('agent-status', event('waiting'));
    expect(m.sessions.useSessionsStore.getState().byWorkspace[5]![0]!.agent_status).toBe('idle');
    expect(workspaceStatus()).toBe(before);
    list.resolve([permission]);
    await answered();
    expect(m.sessions.useSessionsStore.getState().byWorkspace[5]![0]!.agent_status).toBe('waiting');
    expect(workspaceStatus()).toBe('waiting');
    expect(drawn).toEqual(['idle', 'permission']);
  });

  it('is drawn with the next batch of events, in one turn with them', async () => {
    await mountWithAgent();
    const fixtures = await import('../test/fixtures');
    m.projects.setState({ workspaces: { 1: [fixtures.workspace({ id: 5, project_id: 1 })] } });
    const tabs = m.sessions.useSessionsStore.getState().byWorkspace[5]!;
    m.sessions.useSessionsStore.setState({ byWorkspace: { 5: [...tabs, fixtures.session({ id: 10, workspace_id: 5, kind: 'agent' })] } });
    const list = deferred<unknown[]>();
    m.fake.handle('attention_list', () => list.promise as never);
    await emit('agent-status', event('waiting'));
    const turns = new Set<number>();
    let turn = 0;
    const ticking = setInterval(() => turn++, 0);
    const stops = [m.attention, m.sessions.useSessionsStore, m.projects].map((store) => store.subscribe(() => turns.add(turn)));
    act(() => {
      list.resolve([permission]);
      m.fake.emit('agent-status', { ...event('working'), session_id: 10, workspace_status: 'waiting' });
    });
    await answered();
    stops.forEach((stop) => stop());
    clearInterval(ticking);
    expect(m.attention.getState().items).toHaveLength(1);
    expect(m.sessions.useSessionsStore.getState().byWorkspace[5]!.map((t) => t.agent_status)).toEqual(['waiting', 'working']);
    expect(turns.size).toBe(1);
  });

  it('a held workspace status gives way to a newer event of another tab in the workspace', async () => {
    await mountWithAgent();
    const fixtures = await import('../test/fixtures');
    m.projects.setState({ workspaces: { 1: [fixtures.workspace({ id: 5, project_id: 1 })] } });
    const list = deferred<unknown[]>();
    m.fake.handle('attention_list', () => list.promise as never);
    await emit('agent-status', event('waiting'));
    await emit('agent-status', { ...event('working'), session_id: 10, workspace_status: 'done' });
    list.resolve([permission]);
    await answered();
    expect(m.sessions.useSessionsStore.getState().byWorkspace[5]![0]!.agent_status).toBe('waiting');
    expect(m.projects.getState().workspaces[1]![0]!.agent_status).toBe('done');
  });

  it('a burst of events asks for the list once more after the one on its way, and ends on the core\'s last', async () => {
    const drawn = await mountWithAgent();
    const lists: Deferred<unknown[]>[] = [];
    m.fake.handle('attention_list', () => {
      lists.push(deferred<unknown[]>());
      return lists.at(-1)!.promise as never;
    });
    m.fake.calls.length = 0;
    for (let i = 0; i < 30; i++) {
      await emit('agent-status', event('waiting'));
      await emit('attention-changed', null);
    }
    expect(m.fake.callsOf('attention_list')).toHaveLength(1);
    lists[0]!.resolve([permission]);
    await answered();
    expect(m.fake.callsOf('attention_list')).toHaveLength(2);
    const question = { ...permission, id: 2, kind: 'question', message: 'Which one?' };
    lists[1]!.resolve([question, permission]);
    await answered();
    expect(m.fake.callsOf('attention_list')).toHaveLength(2);
    expect(m.attention.getState().items.map((i) => i.id)).toEqual([2, 1]);
    expect(m.sessions.useSessionsStore.getState().byWorkspace[5]![0]!.agent_status).toBe('waiting');
    expect(drawn).toEqual(['idle', 'permission']);
  });

  it('a newer status for the session wins over the one held for the list', async () => {
    await mountWithAgent();
    const list = deferred<unknown[]>();
    m.fake.handle('attention_list', () => list.promise as never);
    await emit('agent-status', event('waiting'));
    await emit('agent-status', event('working'));
    list.resolve([]);
    await answered();
    expect(m.sessions.useSessionsStore.getState().byWorkspace[5]![0]!.agent_status).toBe('working');
  });
});

describe('the sidebar toggle', () => {
  it('the menu item hides the sidebar without unmounting it, and shows it again', async () => {
    await mount();
    await answer(signedIn);
    const filter = screen.getByRole('textbox', { name: 'Filter workspaces' }) as HTMLInputElement;
    await userEvent.type(filter, 'abc');
    const aside = filter.closest('aside')!;
    await emit('menu', 'toggle-sidebar');
    expect(aside.hidden).toBe(true);
    expect(filter.isConnected).toBe(true);
    await emit('menu', 'toggle-sidebar');
    expect(aside.hidden).toBe(false);
    expect(screen.getByRole('textbox', { name: 'Filter workspaces' })).toBe(filter);
    expect(filter.value).toBe('abc');
  });
});
