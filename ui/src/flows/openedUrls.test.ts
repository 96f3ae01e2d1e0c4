import { beforeEach, expect, it, vi } from 'vitest';
import { project } from '../test/fixtures';
import { freshModules } from '../test/testSupport';
import { untilTheTestsLimit } from '../test/limits';

let m: Awaited<ReturnType<typeof freshModules>>;
let opened: typeof import('./openedUrls');
beforeEach(async () => {
  m = await freshModules();
  opened = await import('./openedUrls');
});

const signedIn = { url: 'https://vantorel.test', registered: true, connected: true };

it('links opened on the sign-in screen wait for the sign-in, then run in order; start-up links once', async () => {
  m.projects.setState({ projects: [project({ id: 1, vantorel_project_key: 'ZQ' })], workspaces: { 1: [] }, loaded: true });
  m.board.setState({ status: { ...signedIn, connected: false } });
  m.fake.handle('shell:deep_link_current', () => ['kestrin://open/ZQ-T1']);
  const stop = opened.installOpenedUrls();
  await vi.waitFor(() => expect(m.fake.callsOf('shell:deep_link_current')).toHaveLength(1), untilTheTestsLimit);
  m.fake.handle('projects_add', ({ path }) => project({ id: 2, path }));
  m.fake.handle('workspaces_list', () => []);
  m.fake.emit('deep-link://new-url', ['kestrin://oauth/callback?code=x', 'kestrin://open/ZQ-T2', 'file:///home/ada/web/']);
  await new Promise((r) => setTimeout(r, 0));
  expect(m.dialogs.useNewWorkspaceDialog.getState().open).toBe(false);
  expect(m.fake.callsOf('projects_add')).toEqual([]);

  const branches: string[] = [];
  m.dialogs.useNewWorkspaceDialog.subscribe((s) => s.preset && branches.push(s.preset.branch));
  m.board.getState().setStatus({ ...signedIn, connected: true });
  // The service knows no item: each link is offered as a plain workspace.
  m.fake.handle('vantorel_call', ({ tool }) => {
    throw { kind: 'server', message: `no ${tool}` };
  });
  await vi.waitFor(() => expect(branches).toEqual(['feat/zq-t1', 'feat/zq-t2']), untilTheTestsLimit);
  await vi.waitFor(() => expect(m.fake.callsOf('projects_add')).toEqual([{ path: '/home/ada/web' }]), untilTheTestsLimit);
  // A second sign-in does not hand the start-up links over again.
  m.board.getState().setStatus({ ...signedIn, connected: false });
  m.board.getState().setStatus({ ...signedIn, connected: true });
  await new Promise((r) => setTimeout(r, 0));
  expect(branches).toHaveLength(2);
  expect(m.fake.callsOf('shell:deep_link_current')).toHaveLength(1);
  stop();
});
