// Pure selectors of the projects store.

import type { Project, ProjectProfile, Workspace } from '../bridge';
import { filterKey, matchingWorkspaces } from '../lib/projects';
import { selectedWorkspaceOf, type ProjectsState } from './projects';

type State = Pick<
  ProjectsState,
  'projects' | 'workspaces' | 'selectedId' | 'view' | 'projectPageId' | 'settingsProjectId' | 'filter'
>;

export const selectedWorkspace = (s: State): Workspace | null => selectedWorkspaceOf(s);

export const mainWorkspace = (s: Pick<State, 'workspaces'>, projectId: number): Workspace | null =>
  s.workspaces[projectId]?.find((w) => w.is_main) ?? null;

export const profileOf = (s: Pick<State, 'projects'>, projectId: number): ProjectProfile | undefined =>
  s.projects.find((p) => p.id === projectId)?.profile;

// The workspace that menu commands opening tabs act on.
export function viewWorkspace(s: State): Workspace | null {
  switch (s.view) {
    case 'workspace':
      return selectedWorkspace(s);
    case 'project':
      return s.projectPageId === null ? null : mainWorkspace(s, s.projectPageId);
    case 'project-settings':
      return s.settingsProjectId === null ? null : mainWorkspace(s, s.settingsProjectId);
    default:
      return null;
  }
}

// The filter's matches, made once per filter text and list, whoever asks.
let lastMatch: Pick<State, 'projects' | 'workspaces'> & { filter: string; result: Record<number, Workspace[]> } = {
  projects: [],
  workspaces: {},
  filter: '',
  result: {},
};
function filteredWorkspaces(s: State): Record<number, Workspace[]> {
  const filter = filterKey(s.filter);
  if (filter === '') return s.workspaces;
  const last = lastMatch;
  if (last.projects === s.projects && last.workspaces === s.workspaces && last.filter === filter) return last.result;
  const result = matchingWorkspaces(s.projects, s.workspaces, filter, last.result);
  lastMatch = { projects: s.projects, workspaces: s.workspaces, filter, result };
  return result;
}

const none: Workspace[] = [];

export function visibleWorkspaces(s: State, project: Project, collapsed: ReadonlySet<number>): Workspace[] {
  // A project not (or not yet) in the list is matched on its own.
  const matching =
    filteredWorkspaces(s)[project.id] ?? matchingWorkspaces([project], s.workspaces, s.filter)[project.id] ?? none;
  if (!collapsed.has(project.id) || s.filter.trim() !== '') return matching;
  return s.view === 'workspace' ? matching.filter((w) => w.id === s.selectedId) : none;
}

export const sidebarWorkspaces = (s: State, collapsed: ReadonlySet<number>): Workspace[] =>
  s.projects.flatMap((p) => visibleWorkspaces(s, p, collapsed));
