import { beforeEach, describe, expect, it } from 'vitest';
import type { ProjectSession, Workspace } from '../bridge';
import { project, session, workspace } from '../test/fixtures';
import { flush, freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let restore: typeof import('./conversations').restoreConversation;
let creations: typeof import('../stores/creations').useCreationsStore;
let channel = 0;
let listed: Workspace[] = [];

const shop = project({ id: 1, name: 'shop' });
const main = workspace({ id: 1, is_main: true, branch: 'main', path: '/src/shop' });
const archived: ProjectSession = {
  agent: 'codex',
  uuid: 'u-1',
  title: 'Checkout',
  last_prompt: null,
  last_reply: null,
  prompts: 3,
  git_branch: 'feat/checkout',
  cwd: '/src/shop-old/app',
  modified_ms: 0,
  archived: true,
};

beforeEach(async () => {
  m = await freshModules();
  restore = (await import('./conversations')).restoreConversation;
  creations = (await import('../stores/creations')).useCreationsStore;
  m.fake
    .handle('agent_session_relocate', () => null)
    .handle('sessions_create', ({ session: s }) => session({ ...s, id: 70 }))
    .handle('ws_create', ({ onEvent }) => {
      channel = onEvent.__channel;
      return null;
    })
    .handle('workspaces_refresh', () => listed);
  m.projects.setState({ projects: [shop], view: 'project', projectPageId: 1 });
});

describe('restoring an archived conversation', () => {
  it('moves it into the live workspace on its branch and resumes it there', async () => {
    const live = workspace({ id: 5, branch: 'feat/checkout', path: '/src/shop-checkout' });
    const stale = workspace({ id: 6, branch: 'feat/checkout', stale: true });
    m.projects.setState({ workspaces: { 1: [main, stale, live] } });
    await restore(shop, archived, 'codex');
    expect(m.fake.callsOf('agent_session_relocate')).toEqual([
      { agent: 'codex', uuid: 'u-1', from: '/src/shop-old/app', to: '/src/shop-checkout' },
    ]);
    expect(m.fake.callsOf('sessions_create')).toMatchObject([
      { session: { workspace_id: 5, kind: 'agent', agent: 'codex', claude_session_uuid: 'u-1' } },
    ]);
    expect(m.fake.callsOf('ws_create')).toEqual([]);
    expect(m.projects.getState().selectedId).toBe(5);
  });

  it('creates a workspace for its branch, resumes it there once usable, and settles when the run ends', async () => {
    const made = workspace({ id: 8, branch: 'feat/checkout', site: 'shop-feat-checkout', path: '/src/shop-feat-checkout' });
    m.projects.setState({ workspaces: { 1: [main] } });
    let settled = false;
    const restoring = restore(shop, archived, 'codex').then(() => (settled = true));
    await flush();
    expect(m.fake.callsOf('ws_create')).toMatchObject([{ projectId: 1, options: { branch: 'feat/checkout' } }]);
    expect(creations.getState().creations[0]!.request).toMatchObject({
      start: { markInProgress: false, openAgent: false, agent: 'codex', prompt: null },
      openAgent: false,
    });

    listed = [main, made];
    const tool = { site: made.site, path: made.path };
    m.fake.deliver(channel, [{ type: 'line', line: { event: 'usable', workspace: tool } }]);
    await flush();
    await flush();
    expect(m.fake.callsOf('agent_session_relocate')).toEqual([
      { agent: 'codex', uuid: 'u-1', from: '/src/shop-old/app', to: made.path },
    ]);
    expect(m.fake.callsOf('sessions_create')).toMatchObject([{ session: { workspace_id: 8, claude_session_uuid: 'u-1' } }]);
    expect(settled).toBe(false);

    m.fake.deliver(channel, [{ type: 'line', line: { event: 'ready', workspace: tool } }, { type: 'exit', code: 0 }]);
    await restoring;
    expect(m.fake.callsOf('pty_spawn')).toEqual([]);
    expect(m.projects.getState().selectedId).toBe(8);
  });

  it('refuses a conversation without a branch', async () => {
    await expect(restore(shop, { ...archived, git_branch: null }, 'codex')).rejects.toThrow(
      'The conversation does not record its branch',
    );
  });
});
