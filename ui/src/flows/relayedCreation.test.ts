import { beforeEach, describe, expect, it } from 'vitest';
import type { CreateEvent, FrontendRequest, JsonValue, Workspace } from '../bridge';
import { project, workspace } from '../test/fixtures';
import { fakeCreation, flush, freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let relay: typeof import('./relayedCreation');
let channel = 0;
let listed: Workspace[] = [];
let answerFails = 0;

const shop = project({ id: 1, name: 'shop', path: '/src/shop', vantorel_project_key: 'ZQ' });
const main = workspace({ id: 1, is_main: true, branch: 'main', site: 'shop', path: '/src/shop' });
const made = workspace({ id: 20, branch: 'feat/ZQ-T12', site: 'shop-zq-t12', path: '/src/shop-zq-t12' });
const tool = { site: made.site, path: made.path };

beforeEach(async () => {
  m = await freshModules();
  relay = await import('./relayedCreation');
  listed = [main];
  answerFails = 0;
  fakeCreation(
    m.fake,
    (c) => (channel = c),
    () => listed,
  )
    .handle('mcp_respond', () => {
      if (answerFails-- > 0) throw new Error('answer lost');
      return null;
    });
  m.projects.setState({ projects: [shop], workspaces: { 1: [main] }, selectedId: main.id, view: 'workspace' });
});

const request = (params: JsonValue, method = 'create_workspace'): FrontendRequest => ({
  id: 5,
  method,
  params,
  session_id: 44,
  workspace_id: 1,
  project_id: 1,
});
const line = (value: JsonValue): CreateEvent => ({ type: 'line', line: value });

// Runs one request while playing the workspace tool's side with the given events.
async function answer(params: JsonValue, events: CreateEvent[] = [], method?: string) {
  const handled = relay.handleRelayedRequest(request(params, method));
  await flush();
  if (m.fake.callsOf('ws_create').length > 0) m.fake.deliver(channel, events);
  await handled;
  return m.fake.callsOf('mcp_respond');
}

const created = [line({ event: 'ready', workspace: tool }), { type: 'exit', code: 0 } as CreateEvent];

describe('a relayed creation', () => {
  it('creates the workspace and a child agent, answers with the result, and leaves the view', async () => {
    listed = [main, made];
    const answers = await answer({ project: 'zq', ref: 'zq-t12', prompt: 'fix the crash', agent: 'codex' }, created);

    expect(m.fake.callsOf('ws_create')[0]).toMatchObject({ projectId: 1, options: { branch: 'feat/ZQ-T12' } });
    expect(m.fake.callsOf('sessions_create')).toEqual([
      expect.objectContaining({
        session: expect.objectContaining({ workspace_id: 20, kind: 'agent', agent: 'codex', initial_prompt: 'fix the crash', parent_session_id: 44 }),
      }),
    ]);
    expect(m.fake.callsOf('pty_spawn')).toHaveLength(1);
    expect(m.fake.callsOf('sessions_clear_prompt')).toHaveLength(1);
    expect(answers).toEqual([
      {
        id: 5,
        error: null,
        result: {
          workspace_id: 20,
          site: 'shop-zq-t12',
          branch: 'feat/ZQ-T12',
          path: '/src/shop-zq-t12',
          session_id: 70,
          project: { id: 1, key: 'ZQ', name: 'shop' },
          started: 'in the background; the session shows in the sidebar of that project',
        },
      },
    ]);
    expect(m.toasts.useToastStore.getState().toasts).toMatchObject([{ title: 'shop: workspace shop-zq-t12 started', detail: 'Asked by another agent session' }]);
    expect(m.projects.getState()).toMatchObject({ selectedId: main.id, view: 'workspace' });
    // Signed out: the board is not touched.
    expect(m.fake.callsOf('vantorel_call')).toEqual([]);
  });

  it('answers a failing ws create with the tool’s own error and opens no tab', async () => {
    const answers = await answer({ project: 'shop', branch: 'feat/x', prompt: 'go' }, [
      { type: 'stderr', text: '{"error":"branch feat/x already exists"}' },
      { type: 'exit', code: 1 },
    ]);
    expect(answers).toEqual([{ id: 5, result: null, error: 'branch feat/x already exists' }]);
    expect(m.fake.callsOf('sessions_create')).toEqual([]);
  });

  it('turns a command’s AppError into its JSON text, and keeps the workspace', async () => {
    listed = [main, made];
    m.fake.handle('sessions_create', () => {
      throw { kind: 'Database', message: 'disk full' };
    });
    const answers = await answer({ project: 'shop', branch: 'feat/ZQ-T12', prompt: 'go' }, created);
    expect(answers).toEqual([{ id: 5, result: null, error: '{"kind":"Database","message":"disk full"}' }]);
    expect(m.projects.getState().workspaces[1]).toContainEqual(made);
  });

  it('sends the failure of a lost success answer as the error', async () => {
    listed = [main, made];
    answerFails = 1;
    const answers = await answer({ project: 'shop', branch: 'feat/ZQ-T12', prompt: 'go' }, created);
    expect(answers.map((a) => a.error)).toEqual([null, 'answer lost']);
  });

  it.each<[string, JsonValue, string, string | undefined]>([
    ['a ref while signed out', { project: 'zq', ref: 'zq-t12' }, 'Vantorel is not connected in Tavrick: pass the prompt yourself instead of ref ZQ-T12', undefined],
    ['an unknown tool', { project: 'zq', prompt: 'go' }, 'unknown tool `delete_everything`', 'delete_everything'],
    ['a refused argument', { project: 'nope', prompt: 'go' }, 'unknown project `nope`; known projects: shop (ZQ)', undefined],
  ])('answers %s with one error and creates nothing', async (_name, params, error, method) => {
    const answers = await answer(params, [], method);
    expect(answers).toEqual([{ id: 5, result: null, error }]);
    expect(m.fake.callsOf('ws_create')).toEqual([]);
  });

  it('takes the prompt from the board when connected, and marks the task started', async () => {
    listed = [main, made];
    m.board.setState({ status: { url: 'https://x', registered: true, connected: true } });
    const comments: string[] = [];
    m.board.setState({ postBoardComment: async (_ref: string, text: string) => void comments.push(text) });
    m.fake.handle('vantorel_call', ({ tool: name }) => (name === 'get-task-prompt-tool' ? 'the board prompt' : ''));
    const answers = await answer({ project: 'zq', ref: 'ZQ-T12' }, created);

    expect(answers[0]!.error).toBeNull();
    // The board's own reload follows; here only the task's calls count.
    expect(m.fake.callsOf('vantorel_call').slice(0, 2)).toEqual([
      { tool: 'get-task-prompt-tool', args: { prefixed_id: 'ZQ-T12' } },
      { tool: 'update-task-status-tool', args: { prefixed_id: 'ZQ-T12', status: 'in_progress' } },
    ]);
    expect(m.fake.callsOf('sessions_create')[0]).toMatchObject({ session: { initial_prompt: 'the board prompt' } });
    expect(comments).toEqual(['Started from Vantorel Tavrick by another agent session: workspace `shop-zq-t12` on branch `feat/ZQ-T12`.']);
  });
});
