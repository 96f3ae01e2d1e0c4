import { beforeEach, describe, expect, it } from 'vitest';
import { project } from '../test/fixtures';
import { deferred, flush, freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let add: typeof import('./addProjects');
beforeEach(async () => {
  m = await freshModules();
  add = await import('./addProjects');
  m.fake.handle('workspaces_refresh', () => []);
});

const notRepo = { kind: 'not_git_repository', message: 'not a git repository' };

describe('adding folders', () => {
  it('asks about git init for a plain folder before the next folder is added', async () => {
    m.projects.setState({ loaded: true });
    const repos = new Set(['/src/repo']);
    m.fake.handle('projects_add', ({ path }) => {
      if (!repos.has(path)) throw notRepo;
      return project({ id: repos.size, path, name: path });
    });
    m.fake.handle('projects_has_gitignore', () => false);
    m.fake.handle('projects_init_git', ({ path }) => {
      repos.add(path);
      return null;
    });
    const done = add.addProjectPaths(['/src/plain/', '/src/repo']);
    await flush();
    await flush();
    const asked = m.confirm.getState().request;
    expect(asked?.title).toBe('Create a git repository in plain?');
    expect(asked?.message).toContain('There is no .gitignore here');
    expect(m.fake.callsOf('projects_add')).toEqual([{ path: '/src/plain/' }]);
    m.confirm.getState().answer(true);
    await done;
    expect(m.fake.callsOf('projects_init_git')).toEqual([{ path: '/src/plain/' }]);
    expect(m.fake.callsOf('projects_add').map((c) => c.path)).toEqual(['/src/plain/', '/src/plain/', '/src/repo']);
  });

  it('a declined git init sends nothing more; an unanswered .gitignore check warns', async () => {
    m.projects.setState({ loaded: true });
    m.fake.handle('projects_add', () => {
      throw notRepo;
    });
    m.fake.handle('projects_has_gitignore', () => {
      throw { kind: 'io', message: 'denied' };
    });
    const done = add.addProjectPaths(['/src/plain']);
    await flush();
    await flush();
    expect(m.confirm.getState().request?.message).toContain('including secrets such as .env');
    m.confirm.getState().answer(false);
    await done;
    expect(m.fake.callsOf('projects_init_git')).toEqual([]);
    expect(m.fake.callsOf('projects_add')).toHaveLength(1);
  });

  it('other failures toast; folders wait for the first load, not for a failed one', async () => {
    m.fake.handle('projects_add', () => {
      throw { kind: 'io', message: '' };
    });
    const waiting = add.addProjectPaths(['/a']);
    await flush();
    expect(m.fake.callsOf('projects_add')).toEqual([]);
    m.projects.setState({ loadFailed: true });
    await waiting;
    expect(m.fake.callsOf('projects_add')).toEqual([{ path: '/a' }]);
    expect(m.toasts.useToastStore.getState().toasts.at(-1)).toMatchObject({ title: 'Cannot add project', detail: 'io' });
  });

  it('a failed first load lets later drops through', async () => {
    m.fake.handle('projects_list', () => {
      throw { kind: 'db', message: 'locked' };
    });
    await m.projects.getState().load().catch(() => {});
    const gate = deferred<void>();
    m.fake.handle('projects_add', async ({ path }) => {
      gate.resolve();
      return project({ path });
    });
    void add.addProjectPaths(['/b']);
    await gate.promise;
  });
});

describe('file links', () => {
  // The folders of one batch of opened URLs; a last link of its own makes sure there are some.
  const linkFolders = async (urls: string[]) => {
    m.fake.handle('shell:deep_link_current', () => [...urls, 'file:///end']);
    const folders = deferred<string[]>();
    const stop = add.listenForOpenedUrls(() => {}, folders.resolve);
    const paths = await folders.promise;
    stop();
    expect(paths.at(-1)).toBe('/end');
    return paths.slice(0, -1);
  };

  it.each([
    { url: 'file:///home/me/My%20App/', want: ['/home/me/My App'] },
    { url: 'file://localhost/srv/x', want: ['/srv/x'] },
    { url: 'file://other-host/srv/x', want: [] },
    { url: 'file:///bad%E0%A4', want: [] },
    { url: 'file:///', want: [] },
    { url: 'kestrin://task/ZQ-T1', want: [] },
    { url: 'not a url', want: [] },
  ])('$url', async ({ url, want }) => {
    expect(await linkFolders([url])).toEqual(want);
  });

  it('one bad link does not lose the batch', async () => {
    expect(await linkFolders(['file:///a', 'file:///%ZZ', 'file:///b'])).toEqual(['/a', '/b']);
  });
});
