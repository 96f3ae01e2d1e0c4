// The registered projects with their workspaces, each project's synchronisation with the
// workspace tool, and the window's navigation (selected workspace, page shown, sidebar filter).

import { create } from 'zustand';
import {
  agent_sessions_project,
  project_commands,
  projects_add,
  projects_list,
  projects_remove,
  projects_reorder,
  projects_set_appearance,
  projects_set_profile,
  projects_set_vantorel_key,
  toAppError,
  errorDetail,
  workspaces_hide,
  workspaces_list_hidden,
  workspaces_list,
  workspaces_refresh,
  workspaces_rename,
  type AgentStatus,
  type AppError,
  type Project,
  type ProjectCommand,
  type ProjectSession,
  type ProjectColor,
  type ProjectProfile,
  type Workspace,
} from '../bridge';
import { toastError } from './toasts';
import { coalesceByKey } from '../lib/coalesce';
import { ChangeLog, EditQueue, changeMark } from '../lib/freshness';
import { inOrder, moved, optimistic, sameOrder } from '../lib/rollback';

export type View = 'home' | 'workspace' | 'project' | 'project-settings';

interface AppearanceChange {
  color?: ProjectColor;
  initials?: string | null;
}

export interface ProjectsState {
  projects: Project[];
  workspaces: Record<number, Workspace[]>;
  errors: Record<number, AppError>;
  refreshing: Record<number, true>;
  refreshedAt: Record<number, number>;
  selectedId: number | null;
  view: View;
  settingsProjectId: number | null;
  projectPageId: number | null;
  loaded: boolean;
  // The first load failed: nothing waits for `loaded` any more.
  loadFailed: boolean;
  // What the failed first load said, for those that waited on it.
  loadError: string | null;
  filter: string;
  filterFocusSeq: number;

  load(): Promise<void>;
  addProject(path: string): Promise<Project>;
  moveProject(projectId: number, toIndex: number): Promise<void>;
  removeProject(projectId: number): Promise<void>;
  setProjectKey(projectId: number, key: string | null): Promise<void>;
  // Only the fields given change; the others are sent as the project has them when the edit goes out.
  setProjectAppearance(projectId: number, change: AppearanceChange): Promise<void>;
  setProjectProfile(projectId: number, profile: ProjectProfile): Promise<void>;
  hideWorkspace(workspace: Workspace, hidden: boolean): Promise<void>;
  renameWorkspace(workspace: Workspace, name: string | null): Promise<void>;
  reload(projectId: number): Promise<void>;
  refresh(projectId: number): Promise<void>;
  refreshAll(): Promise<void>;
  refreshOnFocus(ms: number): Promise<void>;
  select(workspaceId: number | null): void;
  showHome(): void;
  showProject(projectId: number): void;
  showProjectSettings(projectId: number): void;
  back(): void;
  setFilter(text: string): void;
  requestFilterFocus(): void;
  // Several workspaces' statuses in one store change.
  setAgentStatuses(statuses: ReadonlyMap<number, AgentStatus>): void;
  // Read on demand, not kept: the project's own commands (none when they cannot be read), its
  // archived workspaces and the agents' conversations in its folder.
  loadCommands(projectId: number): Promise<ProjectCommand[]>;
  loadHiddenWorkspaces(projectId: number): Promise<Workspace[]>;
  loadConversations(project: Pick<Project, 'path'>): Promise<ProjectSession[]>;
}

const without = <V>(record: Record<number, V>, id: number): Record<number, V> => {
  if (!(id in record)) return record;
  const next = { ...record };
  delete next[id];
  return next;
};

// Projects added, edited or removed, and workspace lists synchronised with the tool, since a list
// was asked for: an older list does not undo them.
const projectsChanged = new ChangeLog<number>();
const projectsRemoved = new ChangeLog<number>();
const workspacesSynced = new ChangeLog<number>();

// The listed projects brought up to date with what changed here after `mark`.
function projectsSince(current: Project[], listed: Project[], mark: number): Project[] {
  const now = new Map(current.map((p) => [p.id, p]));
  const kept = listed
    .filter((p) => !projectsRemoved.since(p.id, mark))
    .map((p) => (projectsChanged.since(p.id, mark) ? (now.get(p.id) ?? p) : p));
  const added = current.filter((p) => projectsChanged.since(p.id, mark) && !listed.some((l) => l.id === p.id));
  return [...kept, ...added];
}

// A project's edits (appearance, board key, profile) go out one after the other, each built from
// the record the previous one answered: a quick second edit never sends the first one's old value.
const projectEdits = new EditQueue<number>();

const afterFrame = () =>
  new Promise<void>((resolve) =>
    typeof requestAnimationFrame === 'undefined' ? resolve() : requestAnimationFrame(() => setTimeout(resolve, 0)),
  );

export const useProjectsStore = create<ProjectsState>((set, get) => {
  const replaceProject = (project: Project) => {
    projectsChanged.note(project.id);
    set((s) => ({ projects: s.projects.map((p) => (p.id === project.id ? project : p)) }));
  };

  const startRun = (projectId: number): Promise<void> => {
    set((s) => ({ refreshing: { ...s.refreshing, [projectId]: true } }));
    return workspaces_refresh(projectId)
      .then(
        (list) => {
          workspacesSynced.note(projectId);
          set((s) => ({
            workspaces: { ...s.workspaces, [projectId]: list },
            errors: without(s.errors, projectId),
            refreshedAt: { ...s.refreshedAt, [projectId]: Date.now() },
          }));
        },
        (error) => set((s) => ({ errors: { ...s.errors, [projectId]: toAppError(error) } })),
      )
      .finally(() => set((s) => ({ refreshing: without(s.refreshing, projectId) })));
  };
  // One run and one queued run per project. The queued run becomes the running one as soon as
  // it starts, so a call made after that queues a fresh run and never reads an older list.
  const refresh = coalesceByKey(startRun);

  return {
    projects: [],
    workspaces: {},
    errors: {},
    refreshing: {},
    refreshedAt: {},
    selectedId: null,
    view: 'home',
    settingsProjectId: null,
    projectPageId: null,
    loaded: false,
    loadFailed: false,
    loadError: null,
    filter: '',
    filterFocusSeq: 0,

    async load() {
      const mark = changeMark();
      const listed = await projects_list().catch((error: unknown) => {
        set({ loadFailed: true, loadError: errorDetail(error) || 'Unknown error' });
        throw error;
      });
      // A project's rows show as soon as its list and those of the projects above it have come: the
      // first rows do not wait for the last of fifty answers.
      const projects = projectsSince(get().projects, listed, mark);
      const before = get().workspaces;
      const lists: (Workspace[] | undefined)[] = projects.map(() => undefined);
      const published = new Map<number, Workspace[]>();
      let ready = 0;
      const publish = () => {
        let n = ready;
        while (n < projects.length && lists[n] !== undefined) n++;
        if (n === ready || n === projects.length) return;
        const head: Record<number, Workspace[]> = {};
        for (let i = ready; i < n; i++) published.set(projects[i]!.id, (head[projects[i]!.id] = lists[i]!));
        ready = n;
        set((s) => ({ projects: projectsSince(s.projects, listed, mark), workspaces: { ...s.workspaces, ...head } }));
      };
      await Promise.all(
        projects.map((p, i) =>
          workspaces_list(p.id)
            .catch((): Workspace[] => [])
            .then((list) => {
              lists[i] = list;
              publish();
            }),
        ),
      );
      set((s) => {
        const workspaces: Record<number, Workspace[]> = {};
        projects.forEach((p, i) => {
          // A list that a refresh brought in the meantime is newer than this load's.
          const now = s.workspaces[p.id];
          const newer = now !== undefined && now !== before[p.id] && now !== published.get(p.id);
          workspaces[p.id] = newer ? now : lists[i]!;
        });
        return { projects: projectsSince(s.projects, listed, mark), workspaces, loaded: true, loadFailed: false, loadError: null };
      });
      // The refresh runs a tool per project; started after the first rows are drawn, it does not
      // compete with them.
      await afterFrame();
      await get().refreshAll();
    },

    async addProject(path) {
      const project = await projects_add(path);
      projectsChanged.note(project.id);
      set((s) => ({
        projects: s.projects.some((p) => p.id === project.id)
          ? s.projects.map((p) => (p.id === project.id ? project : p))
          : [...s.projects, project],
      }));
      await get().refresh(project.id);
      return project;
    },

    async moveProject(projectId, toIndex) {
      const ids = get().projects.map((p) => p.id);
      const next = moved(ids, ids.indexOf(projectId), toIndex);
      if (!next) return;
      const slot = {
        read: () => get().projects.map((p) => p.id),
        write: (order: number[]) => set((s) => ({ projects: inOrder(s.projects, order, (p) => p.id) })),
        same: sameOrder,
      };
      await optimistic(slot, next, () => projects_reorder(next)).catch((error) =>
        toastError('Cannot move the project', errorDetail(error)),
      );
    },

    async removeProject(projectId) {
      await projects_remove(projectId);
      projectsRemoved.note(projectId);
      set((s) => {
        const workspaces = without(s.workspaces, projectId);
        const selectedStays =
          s.selectedId !== null && Object.values(workspaces).some((list) => list.some((w) => w.id === s.selectedId));
        const pageGone =
          (s.view === 'project' && s.projectPageId === projectId) ||
          (s.view === 'project-settings' && s.settingsProjectId === projectId);
        return {
          projects: s.projects.filter((p) => p.id !== projectId),
          workspaces,
          errors: without(s.errors, projectId),
          selectedId: selectedStays ? s.selectedId : null,
          view: pageGone ? 'home' : s.view,
          projectPageId: s.projectPageId === projectId ? null : s.projectPageId,
          settingsProjectId: s.settingsProjectId === projectId ? null : s.settingsProjectId,
        };
      });
    },

    async setProjectKey(projectId, key) {
      await projectEdits.run(projectId, async () => replaceProject(await projects_set_vantorel_key(projectId, key)));
    },
    async setProjectAppearance(projectId, change) {
      await projectEdits.run(projectId, async () => {
        const stored = get().projects.find((p) => p.id === projectId);
        const color = change.color !== undefined ? change.color : (stored?.color ?? null);
        const initials = change.initials !== undefined ? change.initials : (stored?.initials ?? null);
        replaceProject(await projects_set_appearance(projectId, color, initials));
      });
    },
    async setProjectProfile(projectId, profile) {
      const changed = await projectEdits.run(projectId, async () => {
        const before = get().projects.find((p) => p.id === projectId)?.profile;
        const project = await projects_set_profile(projectId, profile);
        replaceProject(project);
        return project.profile !== before;
      });
      if (changed) await get().refresh(projectId);
    },

    async hideWorkspace(workspace, hidden) {
      await workspaces_hide(workspace.id, hidden);
      if (hidden && get().selectedId === workspace.id) set({ selectedId: null, view: 'home' });
      await get().reload(workspace.project_id);
    },
    async renameWorkspace(workspace, name) {
      await workspaces_rename(workspace.id, name);
      await get().reload(workspace.project_id);
    },
    async reload(projectId) {
      const mark = changeMark();
      const list = await workspaces_list(projectId);
      // A synchronisation that ended meanwhile (a workspace just created, say) may be newer than
      // this list or older than the change it follows: the list is read again after it.
      if (workspacesSynced.since(projectId, mark)) return get().reload(projectId);
      set((s) => ({ workspaces: { ...s.workspaces, [projectId]: list } }));
    },

    refresh,
    async refreshAll() {
      await Promise.all(get().projects.map((p) => get().refresh(p.id)));
    },
    async refreshOnFocus(ms) {
      const s = get();
      const now = Date.now();
      const selectedProject = selectedWorkspaceOf(s)?.project_id;
      const due = s.projects.filter((p) => p.id === selectedProject || now - (s.refreshedAt[p.id] ?? 0) >= ms);
      await Promise.all(due.map((p) => get().refresh(p.id)));
    },

    select(workspaceId) {
      set({ selectedId: workspaceId, view: workspaceId === null ? 'home' : 'workspace' });
    },
    showHome() {
      set({ view: 'home' });
    },
    showProject(projectId) {
      set({ view: 'project', projectPageId: projectId });
    },
    showProjectSettings(projectId) {
      set({ view: 'project-settings', settingsProjectId: projectId });
    },
    back() {
      set((s) => ({ view: s.selectedId !== null ? 'workspace' : 'home' }));
    },
    setFilter(text) {
      set({ filter: text });
    },
    requestFilterFocus() {
      set((s) => ({ filterFocusSeq: s.filterFocusSeq + 1 }));
    },
    loadCommands: (projectId) => project_commands(projectId).catch((): ProjectCommand[] => []),
    loadHiddenWorkspaces: (projectId) => workspaces_list_hidden(projectId),
    loadConversations: (project) => agent_sessions_project(project.path),
    setAgentStatuses(statuses) {
      set((s) => {
        let workspaces = s.workspaces;
        for (const [key, list] of Object.entries(s.workspaces)) {
          if (!list.some((w) => statuses.has(w.id) && w.agent_status !== statuses.get(w.id))) continue;
          const next = list.map((w) => {
            const status = statuses.get(w.id);
            return status === undefined || w.agent_status === status ? w : { ...w, agent_status: status };
          });
          workspaces = { ...workspaces, [key]: next };
        }
        return workspaces === s.workspaces ? s : { workspaces };
      });
    },
  };
});

function selectedWorkspaceOf(s: Pick<ProjectsState, 'projects' | 'workspaces' | 'selectedId'>): Workspace | null {
  if (s.selectedId === null) return null;
  for (const p of s.projects) {
    const found = s.workspaces[p.id]?.find((w) => w.id === s.selectedId);
    if (found) return found;
  }
  return null;
}

export const projectsStore = useProjectsStore;
export { selectedWorkspaceOf };
