import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { AgentSession, GitState, Note } from '../../../bridge';
import { session, workspace } from '../../../test/fixtures';
import { deferred, flush, freshModules, type Deferred } from '../../../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let WorkspaceOverview: typeof import('./WorkspaceOverview').WorkspaceOverview;
beforeEach(async () => {
  m = await freshModules();
  WorkspaceOverview = (await import('./WorkspaceOverview')).WorkspaceOverview;
  m.fake
    .handle('workspace_git_state', () => ({ dirty: false, unpushed: 0, has_upstream: true }))
    .handle('diff_commits', () => [])
    .handle('diff_count', () => 0)
    .handle('agent_sessions_list', () => [])
    .handle('notes_pending', () => [])
    .handle('sessions_touch', () => null);
});
afterEach(cleanup);

const conversation = (over: Partial<AgentSession> = {}): AgentSession => ({
  agent: 'claude',
  uuid: 'aaaaaaaa-0000-4000-8000-000000000001',
  title: 'Fix the login',
  last_prompt: null,
  last_reply: null,
  prompts: 2,
  git_branch: 'feat/x',
  cwd: '/src/app-feat-x',
  modified_ms: Date.now(),
  ...over,
});

const upstream = () => screen.getByText('Upstream').nextElementSibling?.textContent;
const toastTitles = () => m.toasts.useToastStore.getState().toasts.map((t) => `${t.title}: ${t.detail ?? ''}`);
const settle = () => act(flush);

describe('overview loads', () => {
  it('drops the answers of a reload that the next one superseded', async () => {
    const lists: Deferred<AgentSession[]>[] = [];
    const states: Deferred<GitState>[] = [];
    m.fake
      .handle('agent_sessions_list', () => {
        lists.push(deferred());
        return lists[lists.length - 1]!.promise;
      })
      .handle('workspace_git_state', () => {
        states.push(deferred());
        return states[states.length - 1]!.promise;
      });
    render(<WorkspaceOverview workspace={workspace()} />);
    expect(screen.getByText('Conversations')).toBeTruthy();
    expect(upstream()).toBe('…');

    fireEvent.click(screen.getByLabelText('Reload'));
    expect(lists).toHaveLength(2);
    await act(async () => {
      lists[1]!.resolve([conversation({ title: 'Newer' })]);
      states[1]!.resolve({ dirty: false, unpushed: 0, has_upstream: true });
      await flush();
      lists[0]!.resolve([conversation({ title: 'Older' }), conversation({ uuid: 'b'.repeat(36) })]);
      states[0]!.resolve({ dirty: false, unpushed: 0, has_upstream: false });
      await flush();
    });
    expect(screen.getByText('Conversations · 1')).toBeTruthy();
    expect(screen.getByText('Newer')).toBeTruthy();
    expect(screen.queryByText('Older')).toBeNull();
    expect(upstream()).toBe('in sync');
  });

  it('a failed list shows no conversation and its toast; after the overview has gone, neither', async () => {
    m.fake.handle('agent_sessions_list', () => Promise.reject({ kind: 'invalid', message: 'unreadable folder' }));
    render(<WorkspaceOverview workspace={workspace()} />);
    await settle();
    expect(screen.getByText('Conversations · 0')).toBeTruthy();
    expect(screen.getByText('No conversation yet')).toBeTruthy();
    expect(toastTitles()).toEqual(['Cannot list the conversations: unreadable folder']);
    cleanup();

    const late = deferred<AgentSession[]>();
    m.fake.handle('agent_sessions_list', () => late.promise);
    const { unmount } = render(<WorkspaceOverview workspace={workspace()} />);
    unmount();
    late.reject('too late');
    await flush();
    expect(toastTitles()).toHaveLength(1);
  });

  it('the main checkout asks for no comparison with a base and reads "Branch" and a clean tree', async () => {
    render(<WorkspaceOverview workspace={workspace({ is_main: true, base: null, branch: 'main' })} />);
    await settle();
    expect(m.fake.callsOf('diff_commits')).toEqual([]);
    expect(m.fake.callsOf('diff_count')).toEqual([{ path: '/src/app-feat-x', scope: { kind: 'head' } }]);
    expect(m.fake.callsOf('workspace_git_state')).toEqual([{ path: '/src/app-feat-x', base: 'main' }]);
    expect(screen.getByText('Branch').nextElementSibling?.textContent).toBe('main');
    expect(screen.queryByText('Base')).toBeNull();
    expect(screen.getByText('working tree clean')).toBeTruthy();
  });

  it('counts a worktree\'s files against its base and lists five commits; failed queries count zero', async () => {
    m.fake
      .handle('diff_count', ({ scope }) => (scope.kind === 'base' ? 1 : Promise.reject('no git')))
      .handle('diff_commits', () =>
        Array.from({ length: 7 }, (_, i) => ({ sha: `${i}abcdef0123`, subject: `commit ${i}`, age: '2 hours ago' })),
      );
    render(<WorkspaceOverview workspace={workspace()} />);
    await settle();
    expect(screen.getByText('1 file vs main · working tree clean')).toBeTruthy();
    expect(screen.getByText('0abcdef')).toBeTruthy();
    expect(screen.queryByText('commit 5')).toBeNull();
    expect(screen.getByText('+2 more')).toBeTruthy();
  });
});

describe('info card', () => {
  it('shows the fields a workspace has, links its previews and reveals and copies its path', async () => {
    m.fake
      .handle('shell:open_url', () => null)
      .handle('shell:reveal_item_in_dir', () => null)
      .handle('copy_text', () => null);
    const ws = workspace({
      urls: [
        { name: '', url: 'https://shop.test/' },
        { name: 'admin', url: 'http://admin.shop.test' },
      ],
      db: 'shop_cart',
      test_db: null,
      herd: false,
      agent_status: 'waiting',
    });
    render(<WorkspaceOverview workspace={ws} />);
    await settle();
    const field = (name: string) => document.querySelector(`[data-field='${name}'] dd`)?.textContent ?? null;
    expect(field('Preview')).toBe('shop.test ↗admin.shop.test ↗admin');
    expect(field('Database')).toBe('shop_cart');
    expect(field('Test database')).toBeNull();
    expect(field('Herd')).toBe('not linked');
    expect(field('Agent')).toBe('agent waiting for you');

    fireEvent.click(screen.getByText(/^admin\.shop\.test/));
    fireEvent.click(screen.getByText('file manager'));
    fireEvent.click(screen.getByText('copy'));
    await settle();
    expect(m.fake.callsOf('shell:open_url')).toEqual([{ url: 'http://admin.shop.test', with: null }]);
    expect(m.fake.callsOf('shell:reveal_item_in_dir')).toEqual([{ paths: ['/src/app-feat-x'] }]);
    expect(toastTitles()).toEqual(['Path copied: /src/app-feat-x']);
  });
});

describe('conversations', () => {
  it('an open conversation is shown by its tab; another one opens a tab that resumes it', async () => {
    const open = conversation({ uuid: 'aaaaaaaa-0000-4000-8000-000000000001', title: 'Open one' });
    const other = conversation({ uuid: 'aaaaaaaa-0000-4000-8000-000000000002', title: 'Other', agent: 'codex', git_branch: 'main' });
    m.fake
      .handle('agent_sessions_list', () => [open, other])
      .handle('sessions_create', ({ session: s }) => ({ ...session({ id: 7 }), ...s }) as never);
    m.sessions.useSessionsStore.setState({
      byWorkspace: { 10: [session({ id: 5, kind: 'agent', claude_session_uuid: open.uuid })] },
      activeByWorkspace: { 10: 5 },
      overview: { 10: true },
    });
    render(<WorkspaceOverview workspace={workspace()} />);
    await settle();
    const row = (title: string) => screen.getByText(title).closest('button')!;
    expect(row('Open one').textContent).toContain('open');
    expect(row('Open one').textContent).toContain('show →');
    expect(row('Other').textContent).toContain('resume →');
    // The branch shows only where it differs from the workspace's.
    expect(row('Other').textContent).toContain('main');
    expect(row('Open one').textContent).not.toContain('feat/x');

    fireEvent.click(row('Open one'));
    await settle();
    expect(m.fake.callsOf('sessions_create')).toEqual([]);
    expect(m.sessions.useSessionsStore.getState().overview[10]).toBeUndefined();

    fireEvent.click(row('Other'));
    await settle();
    expect(m.fake.callsOf('sessions_create')).toEqual([
      { session: expect.objectContaining({ kind: 'agent', agent: 'codex', claude_session_uuid: other.uuid }) },
    ]);
    expect(m.sessions.useSessionsStore.getState().activeByWorkspace[10]).toBe(7);
  });

  it('the empty list names the new agent tab key, and resuming that fails says so', async () => {
    render(<WorkspaceOverview workspace={workspace()} />);
    await settle();
    expect(screen.getByText('No conversation yet').parentElement?.textContent).toContain(
      'Press Ctrl+Shift+A to start one.',
    );
    cleanup();

    m.fake
      .handle('agent_sessions_list', () => [conversation()])
      .handle('sessions_create', () => Promise.reject({ kind: 'db', message: 'disk full' }));
    render(<WorkspaceOverview workspace={workspace()} />);
    await settle();
    fireEvent.click(screen.getByText('Fix the login').closest('button')!);
    await settle();
    expect(toastTitles()).toEqual(['Cannot resume the conversation: disk full']);
  });
});

describe('notes', () => {
  it('shows once notes are pending, and asks again on every change', async () => {
    const note: Note = {
      id: 1,
      from_session_id: 3,
      from_label: 'docs · main',
      to_workspace_id: 10,
      text: 'I renamed\nthe config',
      created_at: '2026-01-01 10:00:00',
      delivered_at: null,
    };
    let pending: Note[] = [];
    m.fake.handle('notes_pending', () => pending);
    render(<WorkspaceOverview workspace={workspace()} />);
    await settle();
    expect(screen.queryByText(/Notes from other sessions/)).toBeNull();

    pending = [note];
    act(() => m.fake.emit('notes-changed', null));
    await settle();
    expect(screen.getByText('Notes from other sessions · 1')).toBeTruthy();
    expect(screen.getByText('docs · main')).toBeTruthy();
    expect(screen.getByText(/I renamed/).textContent).toBe('I renamed\nthe config');
    expect(m.fake.callsOf('notes_pending')).toEqual([{ workspaceId: 10 }, { workspaceId: 10 }]);
  });
});
