import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Project, Workspace } from '../bridge';
import { project as projectRecord, workspace } from '../test/fixtures';
import { visibleWorkspaces } from './projectsSelectors';
import { deferred, flush, freshModules, heldAnswers, type Deferred } from '../test/testSupport';
import { untilTheTestsLimit } from '../test/limits';

let m: Awaited<ReturnType<typeof freshModules>>;
beforeEach(async () => {
  m = await freshModules();
});
afterEach(() => vi.useRealTimers());

const project = (id: number): Project => projectRecord({ id, name: `p${id}`, path: `/src/p${id}` });

describe('refresh coalescing', () => {
  let runs: Deferred<Workspace[]>[];
  beforeEach(() => {
    runs = heldAnswers(m.fake, 'workspaces_refresh');
  });

  it('runs once more after the running run for any number of calls made meanwhile', async () => {
    const store = m.projects.getState();
    const first = store.refresh(1);
    const later = [store.refresh(1), store.refresh(1), store.refresh(1)];
    expect(later[0]).toBe(later[2]);
    runs[0]!.resolve([workspace({ id: 1 })]);
    await first;
    await flush();
    expect(runs).toHaveLength(2);
    let settled = false;
    Promise.all(later).then(() => (settled = true));
    await flush();
    expect(settled).toBe(false);
    runs[1]!.resolve([workspace({ id: 2 })]);
    await Promise.all(later);
    expect(m.projects.getState().workspaces[1]!.map((w) => w.id)).toEqual([2]);
    expect(m.fake.callsOf('workspaces_refresh')).toHaveLength(2);
  });

  it('queues a fresh run for a call made once the queued run has started', async () => {
    const store = m.projects.getState();
    store.refresh(1);
    const queued = store.refresh(1);
    runs[0]!.resolve([]);
    await flush();
    expect(runs).toHaveLength(2);
    const afterStart = store.refresh(1);
    expect(afterStart).not.toBe(queued);
    runs[1]!.resolve([]);
    await queued;
    await flush();
    expect(runs).toHaveLength(3);
    runs[2]!.resolve([workspace({ id: 3 })]);
    await afterStart;
    expect(m.projects.getState().workspaces[1]!.map((w) => w.id)).toEqual([3]);
  });

  it('keeps the old list on failure and clears the error on the next success', async () => {
    m.projects.setState({ workspaces: { 1: [workspace({ id: 5 })] } });
    const failing = m.projects.getState().refresh(1);
    runs[0]!.reject({ kind: 'ws_failed', message: 'ws status crashed' });
    await failing;
    let s = m.projects.getState();
    expect(s.workspaces[1]!.map((w) => w.id)).toEqual([5]);
    expect(s.errors[1]).toEqual({ kind: 'ws_failed', message: 'ws status crashed' });
    expect(s.refreshing[1]).toBeUndefined();
    const ok = m.projects.getState().refresh(1);
    runs[1]!.resolve([]);
    await ok;
    s = m.projects.getState();
    expect(s.errors[1]).toBeUndefined();
    expect(s.workspaces[1]).toEqual([]);
  });
});

describe('refresh on focus', () => {
  it('refreshes stale projects and always the one of the selected workspace', async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    m.fake.handle('workspaces_refresh', ({ projectId }) => [workspace({ id: projectId * 10, project_id: projectId })]);
    m.projects.setState({ projects: [project(1), project(2), project(3)] });
    await m.projects.getState().refreshAll();
    m.projects.getState().select(20);
    vi.setSystemTime(1_000_000 + 10_000);
    await m.projects.getState().refreshOnFocus(30_000);
    expect(m.fake.callsOf('workspaces_refresh').slice(3)).toEqual([{ projectId: 2 }]);
    vi.setSystemTime(1_000_000 + 30_000);
    await m.projects.getState().refreshOnFocus(30_000);
    expect(m.fake.callsOf('workspaces_refresh').slice(4)).toEqual([{ projectId: 1 }, { projectId: 2 }, { projectId: 3 }]);
  });
});

describe('first load', () => {
  it('hands each project its own list; one whose list fails gets none, and the load completes', async () => {
    m.fake.handle('projects_list', () => [project(1), project(2), project(3)]);
    // The refresh after the load would replace the lists.
    m.fake.handle('workspaces_refresh', () => new Promise<Workspace[]>(() => {}));
    m.fake.handle('workspaces_list', ({ projectId }) => {
      if (projectId === 2) throw { kind: 'db', message: 'busy' };
      return [workspace({ id: projectId * 10, project_id: projectId }), workspace({ id: projectId * 10 + 1, project_id: projectId })];
    });
    void m.projects.getState().load();
    await vi.waitFor(() => expect(m.projects.getState().loaded).toBe(true), untilTheTestsLimit);
    const ids = (id: number) => m.projects.getState().workspaces[id]!.map((w) => w.id);
    expect([ids(1), ids(2), ids(3)]).toEqual([[10, 11], [], [30, 31]]);
  });

  it('hands out the lists as they come, in the projects\' order, and keeps a newer one a refresh brought', async () => {
    const answers = new Map<number, Deferred<Workspace[]>>();
    m.fake.handle('projects_list', () => [project(1), project(2), project(3)]);
    m.fake.handle('workspaces_refresh', () => new Promise<Workspace[]>(() => {}));
    m.fake.handle('workspaces_list', ({ projectId }) => {
      const d = deferred<Workspace[]>();
      answers.set(projectId, d);
      return d.promise;
    });
    const listed = (projectId: number) => [workspace({ id: projectId * 10, project_id: projectId })];
    const shown = () => Object.keys(m.projects.getState().workspaces).map(Number);
    void m.projects.getState().load();
    await vi.waitFor(() => expect(answers.size).toBe(3), untilTheTestsLimit);
    answers.get(3)!.resolve(listed(3));
    await flush();
    expect([shown(), m.projects.getState().projects]).toEqual([[], []]);
    answers.get(1)!.resolve(listed(1));
    await flush();
    expect([shown(), m.projects.getState().projects.length, m.projects.getState().loaded]).toEqual([[1], 3, false]);
    // A refresh of the third project lands before the load's last answer.
    const refreshed = [workspace({ id: 99, project_id: 3 })];
    m.projects.setState((s) => ({ workspaces: { ...s.workspaces, 3: refreshed } }));
    answers.get(2)!.resolve(listed(2));
    await vi.waitFor(() => expect(m.projects.getState().loaded).toBe(true), untilTheTestsLimit);
    const w = m.projects.getState().workspaces;
    expect([w[1], w[2], w[3]]).toEqual([listed(1), listed(2), refreshed]);
  });
});

describe('lists read before a change made since', () => {
  it('keeps a project added and drops one removed while the first load was on its way', async () => {
    const listed = deferred<Project[]>();
    m.fake
      .handle('projects_list', () => listed.promise)
      .handle('projects_add', () => project(3))
      .handle('projects_remove', () => null)
      .handle('workspaces_list', () => [])
      .handle('workspaces_refresh', () => new Promise<Workspace[]>(() => {}));
    m.projects.setState({ projects: [project(2)] });
    void m.projects.getState().load();
    // Its refresh never ends here: only the added record counts.
    void m.projects.getState().addProject('/src/p3');
    await m.projects.getState().removeProject(2);
    listed.resolve([project(1), project(2)]);
    await vi.waitFor(() => expect(m.projects.getState().loaded).toBe(true));
    expect(m.projects.getState().projects.map((p) => p.id)).toEqual([1, 3]);
  });

  it('reads a workspace list again when a synchronisation ended while it was on its way', async () => {
    const lists = [deferred<Workspace[]>(), deferred<Workspace[]>()];
    let n = 0;
    const created = [workspace({ id: 10, project_id: 1 }), workspace({ id: 11, project_id: 1 })];
    m.fake.handle('workspaces_list', () => lists[n++]!.promise).handle('workspaces_refresh', () => created);
    const reloading = m.projects.getState().reload(1);
    await m.projects.getState().refresh(1);
    lists[0]!.resolve(created.slice(0, 1));
    await vi.waitFor(() => expect(n).toBe(2));
    expect(m.projects.getState().workspaces[1]).toEqual(created);
    lists[1]!.resolve(created);
    await reloading;
    expect(m.projects.getState().workspaces[1]).toEqual(created);
  });
});

describe('navigation', () => {
  beforeEach(() => {
    m.fake.handle('projects_remove', () => null).handle('workspaces_hide', () => null);
    m.fake.handle('workspaces_list', () => []);
    m.projects.setState({
      projects: [project(1), project(2)],
      workspaces: { 1: [workspace({ id: 11, project_id: 1 })], 2: [workspace({ id: 21, project_id: 2 })] },
    });
  });

  it.each([
    { name: "the selected workspace's project", remove: 1, selected: null },
    { name: 'another project', remove: 2, selected: 11 },
  ])('removing $name', async ({ remove, selected }) => {
    m.projects.getState().select(11);
    await m.projects.getState().removeProject(remove);
    expect(m.projects.getState().selectedId).toBe(selected);
  });

  it('goes home when the shown project page goes, and clears its ids', async () => {
    m.projects.getState().showProject(1);
    m.projects.setState({ settingsProjectId: 1 });
    await m.projects.getState().removeProject(1);
    const s = m.projects.getState();
    expect([s.view, s.projectPageId, s.settingsProjectId]).toEqual(['home', null, null]);
  });

  it('changes nothing when the removal fails', async () => {
    m.fake.handle('projects_remove', () => {
      throw { kind: 'db', message: 'busy' };
    });
    await expect(m.projects.getState().removeProject(1)).rejects.toEqual({ kind: 'db', message: 'busy' });
    expect(m.projects.getState().projects).toHaveLength(2);
  });

  it('returns home when the selected workspace is hidden', async () => {
    m.projects.getState().select(21);
    await m.projects.getState().hideWorkspace(workspace({ id: 21, project_id: 2 }), true);
    expect([m.projects.getState().view, m.projects.getState().selectedId]).toEqual(['home', null]);
    expect(m.fake.callsOf('workspaces_list')).toEqual([{ projectId: 2 }]);
  });
});

describe('moving a project', () => {
  beforeEach(() => m.projects.setState({ projects: [project(1), project(2), project(3)] }));
  const order = () => m.projects.getState().projects.map((p) => p.id);

  it('rolls back with its toast, keeping records changed meanwhile', async () => {
    const reorder = deferred<null>();
    m.fake.handle('projects_reorder', () => reorder.promise);
    const moving = m.projects.getState().moveProject(1, 2);
    expect(order()).toEqual([2, 3, 1]);
    m.projects.setState((s) => ({ projects: s.projects.map((p) => (p.id === 2 ? { ...p, name: 'renamed' } : p)) }));
    reorder.reject({ kind: 'db', message: 'locked' });
    await moving;
    expect(order()).toEqual([1, 2, 3]);
    expect(m.projects.getState().projects[1]!.name).toBe('renamed');
    expect(m.toasts.useToastStore.getState().toasts.map((t) => [t.title, t.detail])).toEqual([['Cannot move the project', 'locked']]);
  });

  it('leaves an order set by someone else in place', async () => {
    const reorder = deferred<null>();
    m.fake.handle('projects_reorder', () => reorder.promise);
    const moving = m.projects.getState().moveProject(1, 2);
    m.projects.setState({ projects: [project(3), project(2), project(1)] });
    reorder.reject('gone');
    await moving;
    expect(order()).toEqual([3, 2, 1]);
  });

  it('calls nothing for a move that changes nothing', async () => {
    await m.projects.getState().moveProject(1, 0);
    await m.projects.getState().moveProject(1, 3);
    expect(m.fake.callsOf('projects_reorder')).toEqual([]);
  });
});

describe('visible workspaces', () => {
  it('shows only the selected workspace of a collapsed project while the filter is empty', () => {
    const list = [workspace({ id: 1 }), workspace({ id: 2, branch: 'fix/y' })];
    const s = { ...m.projects.getState(), workspaces: { 1: list } };
    const collapsed = new Set([1]);
    expect(visibleWorkspaces(s, project(1), collapsed)).toEqual([]);
    expect(visibleWorkspaces({ ...s, view: 'workspace', selectedId: 2 }, project(1), collapsed).map((w) => w.id)).toEqual([2]);
    expect(visibleWorkspaces({ ...s, filter: 'fix' }, project(1), collapsed).map((w) => w.id)).toEqual([2]);
  });
});
