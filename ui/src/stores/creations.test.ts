import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CreateEvent, JsonValue, Workspace } from '../bridge';
import type { CreationRequest } from '../lib/creation';
import { project, workspace } from '../test/fixtures';
import { fakeCreation, flush, freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let creations: typeof import('./creations');
let channel = 0;
let listed: Workspace[] = [];

const shop = project({ id: 1, name: 'shop' });
const main = workspace({ id: 1, is_main: true, branch: 'main', site: 'shop', path: '/src/shop' });
const made = workspace({ id: 20, branch: 'feat/x', site: 'shop-feat-x', path: '/src/shop-feat-x' });
const tool = { site: 'shop-feat-x', path: '/src/shop-feat-x' };

beforeEach(async () => {
  m = await freshModules();
  creations = await import('./creations');
  listed = [main];
  fakeCreation(
    m.fake,
    (c) => (channel = c),
    () => listed,
  );
  m.projects.setState({ projects: [shop], workspaces: { 1: [main] }, selectedId: main.id, view: 'workspace' });
});
afterEach(() => vi.useRealTimers());

const store = () => creations.useCreationsStore;
const card = () => store().getState().creations[0]!;
const request = (over: Partial<CreationRequest> = {}): CreationRequest => ({
  project: shop,
  options: { branch: 'feat/x', base: 'develop' },
  preset: null,
  start: { markInProgress: false, openAgent: true, agent: 'claude', prompt: 'fix it' },
  openAgent: true,
  ...over,
});
const send = async (...events: CreateEvent[]) => {
  await flush();
  m.fake.deliver(channel, events);
  await flush();
};
const line = (value: JsonValue): CreateEvent => ({ type: 'line', line: value });
const exit = (code: number | null): CreateEvent => ({ type: 'exit', code });

function phases(): string[] {
  const seen: string[] = [];
  store().subscribe((s) => {
    const phase = s.creations[0]?.phase;
    if (phase && seen.at(-1) !== phase) seen.push(phase);
  });
  return seen;
}

describe('a creation run', () => {
  it('opens the agent once at "usable", selects the workspace, and leaves 5 s after ready', async () => {
    const seen = phases();
    const started = store().getState().start(request());
    expect(card()).toMatchObject({ id: 1, site: 'shop-feat-x', phase: 'creating', shown: false });
    listed = [main, made];
    await send(line({ step: 'worktree', status: 'running' }), line({ event: 'usable', workspace: tool }));
    await send(line({ step: 'worktree', status: 'done' }), line({ event: 'ready', workspace: tool }));
    vi.useFakeTimers();
    m.fake.deliver(channel, [exit(0)]);
    await started;

    expect(seen).toEqual(['creating', 'starting', 'provisioning', 'ready']);
    expect(m.fake.callsOf('ws_create')).toEqual([
      { projectId: 1, options: { branch: 'feat/x', base: 'develop' }, onEvent: { __channel: channel } },
    ]);
    expect(m.fake.callsOf('sessions_create')).toEqual([
      { session: expect.objectContaining({ workspace_id: 20, kind: 'agent', agent: 'claude', initial_prompt: 'fix it' }) },
    ]);
    expect(m.fake.callsOf('pty_spawn')).toHaveLength(1);
    expect(m.fake.isOpen(channel)).toBe(false);
    expect(m.projects.getState().selectedId).toBe(20);
    expect(card()).toMatchObject({ phase: 'ready', shown: true, workspace: made });
    expect(card().progress.steps.map((s) => [s.name, s.status])).toEqual([['worktree', 'done']]);

    vi.advanceTimersByTime(creations.SHOWN_READY_MS - 1);
    expect(store().getState().creations).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(store().getState().creations).toEqual([]);
  });

  it('keeps the card and the view when the user moved elsewhere meanwhile', async () => {
    const other = workspace({ id: 5, site: 'shop-other' });
    const started = store().getState().start(request());
    m.projects.getState().select(other.id);
    listed = [main, made];
    await send(line({ event: 'ready', workspace: tool }));
    vi.useFakeTimers();
    m.fake.deliver(channel, [exit(0)]);
    await started;

    expect(m.projects.getState().selectedId).toBe(5);
    expect(card()).toMatchObject({ phase: 'ready', shown: false, workspace: made });
    expect(m.fake.callsOf('pty_spawn')).toHaveLength(1);
    vi.advanceTimersByTime(60_000);
    expect(store().getState().creations).toHaveLength(1);
    store().getState().show(1);
    expect(m.projects.getState().selectedId).toBe(20);
    expect(store().getState().creations).toEqual([]);
  });

  it('fails when the ready site is missing from the refreshed list', async () => {
    const started = store().getState().start(request());
    await send(line({ event: 'usable', workspace: tool }), line({ event: 'ready', workspace: tool }), exit(0));
    await started;
    expect(card().phase).toBe('failed');
    expect(card().workspace).toBeNull();
    expect(card().progress.failure).toEqual({ message: 'workspace shop-feat-x was created but is not listed by ws status' });
    expect(card().progress.exitCode).toBe(0);
    expect(m.fake.callsOf('sessions_create')).toEqual([]);
    expect(m.projects.getState().selectedId).toBe(main.id);
  });

  it('fails with the workspace known when the tool fails after "usable"', async () => {
    listed = [main, made];
    const started = store().getState().start(request({ openAgent: false }));
    await send(
      line({ event: 'usable', workspace: tool }),
      line({ step: 'assets', status: 'running' }),
      { type: 'stderr', text: 'npm ERR! missing script' },
      line({ event: 'failed', step: 'assets', message: 'npm run build failed' }),
      exit(1),
    );
    await started;
    expect(card()).toMatchObject({ phase: 'failed', workspace: made, shown: true });
    expect(card().progress.failure).toEqual({ step: 'assets', message: 'npm run build failed' });
    expect(card().progress.steps[0]!.status).toBe('failed');
    expect(m.fake.callsOf('sessions_create')).toEqual([]);
  });

  it('shows a refused ws_create on the card, and Edit and retry reopens the dialog with the request', async () => {
    m.fake.handle('ws_create', () => {
      throw { kind: 'invalid', message: 'invalid branch' };
    });
    await store().getState().start(request());
    expect(card().phase).toBe('failed');
    expect(card().progress).toMatchObject({ exitCode: null, failure: { message: 'invalid branch' } });

    store().getState().retry(1);
    expect(m.dialogs.useNewWorkspaceDialog.getState()).toMatchObject({
      open: true,
      projectId: 1,
      preset: { branch: 'feat/x', base: 'develop', openAgent: true, prompt: 'fix it', agent: 'claude' },
    });
    expect(store().getState().creations).toEqual([]);
  });

  it('becomes ready with an error toast when the agent cannot be opened', async () => {
    m.fake.handle('sessions_create', () => {
      throw { kind: 'database', message: 'disk I/O error' };
    });
    listed = [main, made];
    const started = store().getState().start(request());
    await send(line({ event: 'ready', workspace: tool }), exit(0));
    await started;
    expect(card().phase).toBe('ready');
    expect(m.toasts.useToastStore.getState().toasts.map((t) => [t.title, t.detail])).toEqual([
      ['Cannot open the agent in shop-feat-x', 'disk I/O error'],
    ]);
  });

  it('runs a preset\'s onReady with the start choices in place of the agent start', async () => {
    const onReady = vi.fn(async () => {});
    listed = [main, made];
    const choices = { markInProgress: true, openAgent: true, agent: 'codex' as const, prompt: null };
    const started = store().getState().start(request({ preset: { branch: 'feat/x', onReady }, start: choices }));
    await send(line({ event: 'usable', workspace: tool }), line({ event: 'ready', workspace: tool }), exit(0));
    await started;
    expect(onReady).toHaveBeenCalledTimes(1);
    expect(onReady).toHaveBeenCalledWith(made, choices);
    expect(m.fake.callsOf('sessions_create')).toEqual([]);
  });
});

describe('runWsCreate alone', () => {
  it('answers the listed workspace, or fails carrying the progress', async () => {
    listed = [main, made];
    const progress: string[] = [];
    const run = creations.runWsCreate(1, { branch: 'feat/x' }, { onProgress: (p) => progress.push(`${p.steps.length}`) });
    await send(line({ step: 'worktree', status: 'done' }), line({ event: 'ready', workspace: tool }), exit(0));
    await expect(run).resolves.toEqual(made);
    expect(progress).toEqual(['0', '1', '1', '1']);

    const failing = creations.runWsCreate(1, { branch: 'feat/x' }).catch((e: unknown) => e);
    await send({ type: 'exit', code: 200 });
    const error = await failing;
    expect(error).toBeInstanceOf(Error);
    expect(error).toMatchObject({ message: 'ws is not installed (see the sidebar hint)', progress: { exitCode: 200 } });
  });
});
