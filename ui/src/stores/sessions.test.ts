import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Session } from '../bridge';
import { session, workspace } from '../test/fixtures';
import { deferred, flush, freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let store: Awaited<ReturnType<typeof freshModules>>['sessions']['useSessionsStore'];
beforeEach(async () => {
  m = await freshModules();
  store = m.sessions.useSessionsStore;
  // The restart-fresh rule reads the clock.
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(0);
  m.fake
    .handle('pty_kill', () => null)
    .handle('sessions_set_uuid', () => null)
    .handle('sessions_touch', () => null)
    .handle('sessions_clear_prompt', () => null)
    .handle('pty_list', () => []);
});
afterEach(() => vi.useRealTimers());

const tabs = (...ids: number[]) => ids.map((id) => session({ id, workspace_id: 10 }));
const seed = (list: Session[], active?: number) =>
  store.setState({ byWorkspace: { 10: list }, activeByWorkspace: active === undefined ? {} : { 10: active } });
const ids = () => (store.getState().byWorkspace[10] ?? []).map((r) => r.id);
const active = () => store.getState().activeByWorkspace[10];

describe('restart from scratch', () => {
  const cases: { name: string; record: Partial<Session>; code: number | null; after: number; fresh: boolean }[] = [
    { name: 'resumed agent failing at 3 s', record: { kind: 'agent', claude_session_uuid: 'u' }, code: 1, after: 3000, fresh: true },
    { name: 'no exit code counts as failure', record: { kind: 'agent', claude_session_uuid: 'u' }, code: null, after: 3000, fresh: true },
    { name: 'failure at 20 s', record: { kind: 'agent', claude_session_uuid: 'u' }, code: 1, after: 20000, fresh: false },
    { name: 'code 0', record: { kind: 'agent', claude_session_uuid: 'u' }, code: 0, after: 3000, fresh: false },
    { name: 'not resumed', record: { kind: 'agent' }, code: 1, after: 3000, fresh: false },
    { name: 'shell tab', record: { kind: 'shell', claude_session_uuid: 'u' }, code: 1, after: 3000, fresh: false },
  ];
  for (const c of cases)
    it(c.name, () => {
      seed([session({ id: 1, ...c.record })], 1);
      store.getState().markRunning(1);
      vi.setSystemTime(c.after);
      store.getState().markExited(1, c.code);
      const s = store.getState();
      expect(s.restartSeq[1] ?? 0).toBe(c.fresh ? 1 : 0);
      expect(1 in s.exited).toBe(!c.fresh);
      expect(s.byWorkspace[10]![0]!.claude_session_uuid).toBe(c.fresh ? null : (c.record.claude_session_uuid ?? null));
      expect(m.fake.callsOf('sessions_set_uuid')).toEqual(c.fresh ? [{ sessionId: 1, uuid: null }] : []);
      expect(m.toasts.useToastStore.getState().toasts.map((t) => t.title)).toEqual(c.fresh ? ['Could not resume the conversation'] : []);
    });
});

describe('tab order and the active tab', () => {
  const drops: { name: string; active: number; drop: number[]; next: number | undefined }[] = [
    { name: 'middle of three: the next one', active: 2, drop: [2], next: 3 },
    { name: 'last of three: the new last', active: 3, drop: [3], next: 2 },
    { name: 'another tab: unchanged', active: 3, drop: [1], next: 3 },
    { name: 'all: none', active: 2, drop: [1, 2, 3], next: undefined },
  ];
  for (const c of drops)
    it(`dropping ${c.name}`, () => {
      seed(tabs(1, 2, 3), c.active);
      store.getState().dropSessions(c.drop);
      expect(active()).toBe(c.next);
    });

  it('steps with wrap-around, counting from before the first without an active tab', () => {
    seed(tabs(1, 2, 3));
    store.getState().step(10, 1);
    expect(active()).toBe(1);
    store.getState().step(10, -1);
    expect(active()).toBe(3);
    store.getState().step(10, 1);
    expect(active()).toBe(1);
  });

  it('load keeps a listed active tab, else takes the last, and records exit codes of numeric ids only', async () => {
    seed(tabs(1, 2, 3), 2);
    store.setState({ exited: { 9: 0 } });
    m.fake
      .handle('sessions_list', () => tabs(1, 3))
      .handle('pty_list', () => [
        { id: '3', exit_code: 4 },
        { id: '1', exit_code: null },
        { id: 'x7', exit_code: 1 },
      ]);
    await store.getState().load(10);
    expect(active()).toBe(3);
    expect(store.getState().exited).toEqual({ 9: 0, 3: 4 });
    m.fake.handle('sessions_list', () => Promise.reject({ kind: 'db', message: 'gone' }));
    await expect(store.getState().load(10)).rejects.toEqual({ kind: 'db', message: 'gone' });
    expect(ids()).toEqual([1, 3]);
  });

  it('resume and openDiff twice make one tab each', async () => {
    let next = 50;
    m.fake.handle('sessions_create', ({ session: s }) => session({ ...s, id: next++ }));
    seed([]);
    const a = await store.getState().resume(10, '/w', 'u-1', 'claude');
    const b = await store.getState().resume(10, '/w', 'u-1', 'claude');
    await store.getState().openDiff(10, '/w');
    await store.getState().openDiff(10, '/w');
    expect(a.id).toBe(b.id);
    expect(ids()).toEqual([50, 51]);
    expect(m.fake.callsOf('sessions_create').map((c) => (c.session as Session).kind)).toEqual(['agent', 'diff']);
  });
});

describe('optimistic changes', () => {
  it('a failed move restores the order and keeps a status applied meanwhile', async () => {
    const reorder = deferred<null>();
    m.fake.handle('sessions_reorder', () => reorder.promise);
    seed(tabs(1, 2, 3), 1);
    const moving = store.getState().move(1, 2);
    expect(ids()).toEqual([2, 3, 1]);
    store.getState().applyAgentStatuses([{ session_id: 3, status: 'working', claude_session_uuid: null, ai_title: null }]);
    reorder.reject({ kind: 'db', message: 'locked' });
    await moving;
    expect(ids()).toEqual([1, 2, 3]);
    expect(store.getState().byWorkspace[10]![2]!.agent_status).toBe('working');
    expect(m.toasts.useToastStore.getState().toasts.map((t) => [t.title, t.detail])).toEqual([['Cannot move the tab', 'locked']]);
  });

  it('a failed pin flips back and keeps a title set meanwhile', async () => {
    const star = deferred<null>();
    m.fake.handle('sessions_set_starred', () => star.promise);
    seed(tabs(1), 1);
    const pinning = store.getState().toggleStar(1);
    expect(store.getState().byWorkspace[10]![0]!.starred).toBe(true);
    store.getState().applyAgentStatuses([{ session_id: 1, status: 'idle', claude_session_uuid: null, ai_title: 'Title' }]);
    star.reject('no');
    await pinning;
    expect(store.getState().byWorkspace[10]![0]).toMatchObject({ starred: false, ai_title: 'Title' });
    expect(m.toasts.useToastStore.getState().toasts[0]!.title).toBe('Cannot pin the session');
  });
});

describe('background start', () => {
  it('spawns at 120x40 without restore, marks running and sends the prompt once', async () => {
    m.fake.handle('pty_spawn', () => null).handle('sessions_list', () => []);
    m.fake.handle('sessions_create', ({ session: s }) => session({ ...s, id: 70 }));
    const ws = workspace({ id: 10, is_main: true, path: '/src/app' });
    vi.setSystemTime(5);
    const record = await store.getState().startAgent(ws, { agent: 'claude', initialPrompt: 'go' });
    const [spawn] = m.fake.callsOf('pty_spawn') as { options: Record<string, unknown> }[];
    expect(spawn!.options).toMatchObject({ id: '70', cmd: 'claude', cols: 120, rows: 40, restore: false, env: {} });
    expect((spawn!.options.args as string[]).slice(-2)).toEqual(['--', 'go']);
    expect(record.initial_prompt).toBeNull();
    expect(store.getState().spawnedAt[70]).toBe(5);
    expect(m.fake.callsOf('sessions_clear_prompt')).toEqual([{ sessionId: 70 }]);
  });

  it('keeps its spawn visible while in flight', async () => {
    const spawn = deferred<null>();
    m.fake.handle('pty_spawn', () => spawn.promise);
    const record = session({ id: 71, kind: 'shell' });
    seed([record]);
    const started = store.getState().start(record, workspace());
    expect(m.sessions.spawnInFlight(71)).toBeDefined();
    expect(store.getState().start(record, workspace())).toBe(m.sessions.spawnInFlight(71));
    spawn.resolve(null);
    await started;
    await flush();
    expect(m.sessions.spawnInFlight(71)).toBeUndefined();
    expect(m.fake.callsOf('pty_spawn')).toHaveLength(1);
  });
});

describe('a tab list read before a change made since', () => {
  // The list is asked for, the change is made while the answer is on its way, then it arrives.
  const cases: {
    name: string;
    known?: Session[];
    listed: Session[];
    change(): Promise<unknown> | void;
    tabs: number[];
    activeTab?: number;
  }[] = [
    {
      name: 'a tab opened while the first list comes keeps its place after the listed ones',
      listed: tabs(1, 2),
      change: () => store.getState().open(10, 'agent', '/w'),
      tabs: [1, 2, 70],
      activeTab: 70,
    },
    {
      name: 'a tab opened while a fresh list comes is kept',
      known: tabs(1),
      listed: tabs(1),
      change: () => store.getState().open(10, 'shell', '/w'),
      tabs: [1, 70],
      activeTab: 70,
    },
    { name: 'a closed tab stays closed', known: tabs(1, 2), listed: tabs(1, 2), change: () => store.getState().close(2), tabs: [1] },
    {
      name: 'a moved tab stays where it went',
      known: tabs(1, 2),
      listed: tabs(1, 2),
      change: () => store.getState().move(2, 0),
      tabs: [2, 1],
    },
    { name: 'with no change since, the list is taken as it is', known: tabs(1, 2), listed: tabs(1), change: () => {}, tabs: [1] },
  ];
  for (const c of cases)
    it(c.name, async () => {
      if (c.known) seed(c.known, c.known.at(-1)!.id);
      const answer = deferred<Session[]>();
      m.fake
        .handle('sessions_list', () => answer.promise)
        .handle('sessions_create', ({ session: s }) => session({ ...s, id: 70 }))
        .handle('sessions_delete', () => null)
        .handle('sessions_reorder', () => null);
      const loading = store.getState().load(10);
      await c.change();
      answer.resolve(c.listed);
      expect((await loading).map((r) => r.id)).toEqual(c.tabs);
      expect(ids()).toEqual(c.tabs);
      if (c.activeTab !== undefined) expect(active()).toBe(c.activeTab);
    });

  it('keeps an edit made meanwhile and a terminal restarted meanwhile', async () => {
    seed(tabs(1), 1);
    const answer = deferred<Session[]>();
    m.fake.handle('sessions_list', () => answer.promise).handle('sessions_rename', () => null);
    m.fake.handle('pty_list', () => [{ id: '1', exit_code: 1 }]);
    const loading = store.getState().load(10);
    await store.getState().rename(1, 'named');
    store.getState().restart(1);
    answer.resolve(tabs(1));
    await loading;
    expect(store.getState().byWorkspace[10]![0]!.name).toBe('named');
    expect(1 in store.getState().exited).toBe(false);
  });

  it('merges a batch of lists with a tab opened meanwhile', async () => {
    const answer = deferred<Session[]>();
    m.fake
      .handle('sessions_list', () => answer.promise)
      .handle('sessions_create', ({ session: s }) => session({ ...s, id: 70 }));
    const loading = store.getState().loadMissing([10]);
    await store.getState().open(10, 'agent', '/w');
    answer.resolve(tabs(1));
    await loading;
    expect(ids()).toEqual([1, 70]);
  });
});
