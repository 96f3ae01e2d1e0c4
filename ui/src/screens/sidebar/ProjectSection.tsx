import { memo } from 'react';
import { useShallow } from 'zustand/react/shallow';
import type { AppError, Project, Workspace } from '../../bridge';
import { confirmRemoveProject, projectContextMenu } from '../../flows/contextMenus';
import { StateIcon } from '../../components/StateIcon';
import { Tooltip } from '../../components/Tooltip';
import { keyLabel } from '../../lib/keys';
import { hiddenCount, rowHint } from '../../lib/sidebar';
import { useAttentionStore } from '../../stores/attention';
import { useKeepAwakeStore } from '../../stores/keepAwake';
import { useProjectsStore } from '../../stores/projects';
import { useSessionsStore } from '../../stores/sessions';
import { workspacesState } from '../../stores/sessionsSelectors';
import { addProjectFromPicker } from '../../flows/addProjects';
import { Chevron, DotsIcon, PlusIcon } from './icons';
import { Swatch } from './Swatch';
import type { ProjectDrag } from './useProjectDrag';
import { toggleCollapsed } from './useSidebarData';
import { WorkspaceRow } from './WorkspaceRow';
import { Name } from '../../components/Name';

const errorTitles: Record<string, string> = {
  ws_not_installed: 'ws not found',
  ws_failed: 'ws failed',
  ws_environment: 'ws could not reach its tools',
  project_missing: 'Project folder not found',
};

const iconButton =
  'rounded-sm p-1 text-zinc-500 hover:bg-zinc-200 hover:text-zinc-900 dark:hover:bg-zinc-700 dark:hover:text-zinc-100';

export const ProjectSection = memo(function ProjectSection({
  project,
  shown,
  near,
  rowsPx,
  index,
  firstRow,
  collapsed,
  collapsedWorkspaces,
  drag,
  dragFrom,
  dragOver,
  onNewWorkspace,
}: {
  project: Project;
  // The rows to draw, as the same array while they stay the same.
  shown: Workspace[];
  // Whether the section lies near the list's visible part; if not, its rows take their space only.
  near: boolean;
  rowsPx: number;
  index: number;
  firstRow: number;
  collapsed: boolean;
  collapsedWorkspaces: ReadonlySet<number>;
  drag: ProjectDrag;
  dragFrom: number | null;
  dragOver: number | null;
  onNewWorkspace(projectId: number): void;
}) {
  const error = useProjectsStore((s) => s.errors[project.id]);

  const line =
    dragFrom !== null && dragOver === index && dragFrom !== index
      ? dragFrom > index
        ? 'shadow-[inset_0_2px_0_var(--color-signal)]'
        : 'shadow-[inset_0_-2px_0_var(--color-signal)]'
      : '';

  return (
    <section data-project-index={index} data-project-id={project.id} className={dragFrom === index ? 'opacity-40' : ''}>
      <ProjectHeader
        project={project}
        index={index}
        collapsed={collapsed}
        shown={collapsed ? shown : noRows}
        line={line}
        drag={drag}
        onNewWorkspace={onNewWorkspace}
      />
      {error ? <RefreshError project={project} error={error} /> : null}
      {near ? (
        <ul>
          {shown.map((w, i) => (
            <WorkspaceRow key={w.id} workspace={w} hint={rowHint(firstRow + i)} collapsed={collapsedWorkspaces.has(w.id)} />
          ))}
        </ul>
      ) : (
        <div data-rows-placeholder aria-hidden style={{ height: rowsPx }} />
      )}
    </section>
  );
});

// What an open project's header is given of its rows: nothing, so that a filter key that changes
// the rows of a section leaves its header alone.
const noRows: Workspace[] = [];

// The project's own row: drawn again only when what it shows changes, not when its rows do. A
// collapsed project's header counts the rows it hides and rolls up their state, so it is given
// the rows shown only then.
const ProjectHeader = memo(function ProjectHeader({
  project,
  index,
  collapsed,
  shown,
  line,
  drag,
  onNewWorkspace,
}: {
  project: Project;
  index: number;
  collapsed: boolean;
  shown: Workspace[];
  line: string;
  drag: ProjectDrag;
  onNewWorkspace(projectId: number): void;
}) {
  const all = useProjectsStore((s) => s.workspaces[project.id]);
  const foldable = (all?.length ?? 0) > 0;
  const hidden = useSessionsStore((s) => (collapsed ? hiddenCount(all ?? [], shown, (id) => s.byWorkspace[id]?.length ?? 0) : 0));
  const hiddenState = useHiddenState(collapsed ? (all ?? []).filter((w) => !shown.includes(w)).map((w) => w.id) : []);
  const filtering = useProjectsStore((s) => s.filter.trim() !== '');
  const pageShown = useProjectsStore((s) => s.view === 'project' && s.projectPageId === project.id);
  const menu = (at?: Parameters<typeof projectContextMenu>[2]) => void projectContextMenu(project, onNewWorkspace, at);

  return (
    <div
      onPointerDown={drag.onPointerDown(index)}
      onPointerMove={drag.onPointerMove}
      onPointerUp={drag.onPointerUp}
      onPointerCancel={drag.onPointerCancel}
      onClickCapture={drag.onClickCapture}
      onContextMenu={(e) => {
        e.preventDefault();
        menu(e);
      }}
      className={`group mt-2 flex items-center gap-2 rounded-sm px-2 py-1 ${line} ${
        pageShown ? 'bg-signal/12' : 'hover:bg-zinc-200/70 dark:hover:bg-zinc-800'
      }`}
    >
      <Swatch project={project} />
      <Tooltip label={`Overview of ${project.name}`}>
        <button
          type="button"
          onClick={() => {
            useProjectsStore.getState().showProject(project.id);
            if (collapsed) toggleCollapsed('sidebar_collapsed_projects', project.id);
          }}
          className="min-w-0 flex-1 truncate text-left font-semibold"
        >
          <Name>{project.name}</Name>
        </button>
      </Tooltip>
      <div data-no-drag className="flex shrink-0 items-center">
        {collapsed && hiddenState !== 'idle' ? <StateIcon state={hiddenState} size={11} /> : null}
        <Tooltip label={`New workspace (${keyLabel('new-workspace')})`}>
          <button
            type="button"
            aria-label={`New workspace in ${project.name}`}
            onClick={() => onNewWorkspace(project.id)}
            className={`${iconButton} invisible group-hover:visible group-focus-within:visible`}
          >
            <PlusIcon />
          </button>
        </Tooltip>
        <Tooltip label="Project actions">
          <button
            type="button"
            aria-label={`Actions of ${project.name}`}
            onClick={(e) => menu(e.currentTarget)}
            className={`${iconButton} invisible group-hover:visible group-focus-within:visible`}
          >
            <DotsIcon />
          </button>
        </Tooltip>
        {!filtering && foldable ? (
          <Tooltip label={collapsed ? (hidden > 0 ? `${hidden} hidden` : 'Expand') : 'Collapse'}>
            <button
              type="button"
              aria-label={collapsed ? `Expand ${project.name}` : `Collapse ${project.name}`}
              aria-expanded={!collapsed}
              onClick={() => toggleCollapsed('sidebar_collapsed_projects', project.id)}
              className={`${iconButton} flex items-center gap-0.5 ${collapsed ? '' : 'invisible group-hover:visible group-focus-within:visible'}`}
            >
              {collapsed && hidden > 0 ? <span className="text-[10px] tabular-nums">{hidden}</span> : null}
              <Chevron collapsed={collapsed} />
            </button>
          </Tooltip>
        ) : null}
      </div>
    </div>
  );
});

// The rolled-up state of a collapsed project's hidden workspaces.
function useHiddenState(ids: number[]) {
  const items = useAttentionStore(useShallow((s) => s.items.filter((i) => ids.includes(i.workspace_id))));
  const quiet = useKeepAwakeStore((s) => s.quiet);
  return useSessionsStore((s) => workspacesState(s, ids, items, quiet));
}

function RefreshError({ project, error }: { project: Project; error: AppError }) {
  const kind = String(error.kind);
  const missing = kind === 'project_missing';
  return (
    <div role="alert" className="mx-2 my-1 rounded-sm border border-dashed border-red-400 px-2 py-1.5 text-[12px] text-red-700 dark:text-red-300">
      <p className="font-semibold">{errorTitles[kind] ?? 'Error'}</p>
      <p className="select-text">{kind === 'ws_not_installed' ? 'Put the ws script on your PATH, then refresh' : error.message}</p>
      {missing ? (
        <>
          <p className="mt-1">Move it back and refresh, or remove it and open it from its new location.</p>
          <div className="mt-1.5 flex gap-1.5">
            <button type="button" className="rounded-sm border border-red-300 px-1.5 py-0.5" onClick={() => void confirmRemoveProject(project)}>
              Remove
            </button>
            <button type="button" className="rounded-sm border border-red-300 px-1.5 py-0.5" onClick={() => void addProjectFromPicker()}>
              Open folder…
            </button>
          </div>
        </>
      ) : null}
    </div>
  );
}
