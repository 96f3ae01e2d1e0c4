// Pure selectors of the projects store.

import type { Project, Workspace } from '../bridge';
import { workspaceMatches } from '../lib/projects';
import { selectedWorkspaceOf, type ProjectsState } from './projects';

type State = Pick<
  ProjectsState,
  'projects' | 'workspaces' | 'selectedId' | 'view' | 'projectPageId' | 'settingsProjectId' | 'filter'
>;

export const selectedWorkspace = (s: State): Workspace | null => selectedWorkspaceOf(s);

export const mainWorkspace = (s: Pick<State, 'workspaces'>, projectId: number): Workspace | null =>
  s.workspaces[projectId]?.find((w) => w.is_main) ?? null;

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

export function visibleWorkspaces(s: State, project: Project, collapsed: ReadonlySet<number>): Workspace[] {
  const matching = (s.workspaces[project.id] ?? []).filter((w) => workspaceMatches(w, s.filter, project));
  if (!collapsed.has(project.id) || s.filter.trim() !== '') return matching;
  return s.view === 'workspace' ? matching.filter((w) => w.id === s.selectedId) : [];
}

export const sidebarWorkspaces = (s: State, collapsed: ReadonlySet<number>): Workspace[] =>
  s.projects.flatMap((p) => visibleWorkspaces(s, p, collapsed));
