import { memo } from 'react';
import type { Session, Workspace } from '../../bridge';
import { workspaceContextMenu } from '../../flows/contextMenus';
import { openSessionMenu } from '../../flows/closeTab';
import { StateIcon } from '../../components/StateIcon';
import { Tooltip } from '../../components/Tooltip';
import type { AgentState } from '../../lib/agentState';
import { tabIcons } from '../../lib/launch';
import { workspaceLabel } from '../../lib/projects';
import { goToSession, showWorkspaceOverview } from '../../flows/navigation';
import { useProjectsStore } from '../../stores/projects';
import { useSessionsStore } from '../../stores/sessions';
import { workspacesState } from '../../stores/sessionsSelectors';
import { useKeepAwakeStore } from '../../stores/keepAwake';
import { isProvisioning, useCreationsStore } from '../../stores/creations';
import { Chevron } from './icons';
import { toggleCollapsed, useTabStates, useTabTitles, useTabs, useWorkspaceItems } from './useSidebarData';
import { Name } from '../../components/Name';
import { hoveredQuiet, raisedQuiet } from '../../components/quietText';

const weight: Record<string, string> = {
  permission: 'font-semibold',
  question: 'font-semibold',
  done: 'font-semibold',
  stale: `line-through ${hoveredQuiet}`,
};

// One workspace: its row and, unless folded, its tabs. The row gets its key hint rather than its
// position, so rows past the ninth keep their props when rows above them come and go.
export const WorkspaceRow = memo(function WorkspaceRow({
  workspace,
  hint,
  collapsed,
}: {
  workspace: Workspace;
  hint: string;
  collapsed: boolean;
}) {
  const selected = useProjectsStore((s) => s.selectedId === workspace.id && s.view === 'workspace');
  const tabs = useTabs(workspace.id);
  const items = useWorkspaceItems(workspace.id);
  const states = useTabStates(tabs, items);
  const quiet = useKeepAwakeStore((s) => s.quiet);
  const rolled = useSessionsStore((s) => workspacesState(s, [workspace.id], items, quiet));
  const provisioning = useCreationsStore((s) => isProvisioning(s.creations, workspace.id));
  const state = workspace.stale ? 'stale' : rolled;
  const label = workspaceLabel(workspace);
  const foldable = !workspace.stale && tabs.length > 0;

  return (
    <li data-workspace-row={workspace.id} data-state={state}>
      <div
        onContextMenu={(e) => {
          e.preventDefault();
          void workspaceContextMenu(workspace, e);
        }}
        className={`group flex items-center rounded-sm pr-1 ${
          selected ? 'bg-signal/12 text-zinc-950 dark:text-white' : 'hover:bg-zinc-200/70 dark:hover:bg-zinc-800'
        }`}
      >
        <button
          type="button"
          aria-current={selected || undefined}
          onClick={() => {
            showWorkspaceOverview(workspace.id);
            if (collapsed && foldable) toggleCollapsed('sidebar_collapsed', workspace.id);
          }}
          className={`flex min-w-0 flex-1 items-center gap-2 px-2 py-1 text-left ${selected ? 'font-medium' : (weight[state] ?? '')}`}
        >
          <StateIcon state={state} size={14} />
          <span className={`truncate self-baseline ${selected && workspace.stale ? 'line-through' : ''}`}>
            <Name>{label}</Name>
          </span>
          {provisioning ? (
            <Tooltip label="Provisioning">
              <span aria-label="provisioning" className="animate-pulse text-signal-text">
                ⋯
              </span>
            </Tooltip>
          ) : null}
          {workspace.dirty ? (
            <Tooltip label="Uncommitted changes">
              <span aria-label="uncommitted changes" className="text-zinc-600 dark:text-zinc-400">
                ±
              </span>
            </Tooltip>
          ) : null}
          {/* On the name's baseline, not centred on the row: a smaller text centred sits above
              it. The key hints' face draws its strokes whole at this size, where the system's
              monospace draws them thinner than a pixel and fainter than its colour. */}
          {hint ? (
            <span
              className={`ml-auto shrink-0 self-baseline pl-1 font-annotation text-2xs ${raisedQuiet} ${selected ? '' : 'hidden group-hover:inline'}`}
            >
              {hint}
            </span>
          ) : null}
        </button>
        {foldable ? (
          <Tooltip label={collapsed ? `${tabs.length} hidden` : 'Collapse'}>
            <button
              type="button"
              aria-label={collapsed ? `Expand the sessions of ${label}` : `Collapse the sessions of ${label}`}
              aria-expanded={!collapsed}
              onClick={() => toggleCollapsed('sidebar_collapsed', workspace.id)}
              className={`flex items-center gap-0.5 rounded-sm px-1 py-1 text-zinc-500 hover:text-zinc-900 focus-visible:visible dark:hover:text-zinc-100 ${
                collapsed ? '' : 'invisible group-hover:visible group-focus-within:visible'
              }`}
            >
              {collapsed ? <span className="text-[10px] tabular-nums">{tabs.length}</span> : null}
              <Chevron collapsed={collapsed} />
            </button>
          </Tooltip>
        ) : null}
      </div>
      {foldable && !collapsed ? (
        <TabRows workspace={workspace} tabs={tabs} selected={selected} states={states} />
      ) : null}
    </li>
  );
});

function TabRows({
  workspace,
  tabs,
  selected,
  states,
}: {
  workspace: Workspace;
  tabs: Session[];
  selected: boolean;
  states: ReturnType<typeof useTabStates>;
}) {
  const titles = useTabTitles(workspace.project_id, tabs);
  const current = useSessionsStore((s) =>
    selected && s.overview[workspace.id] !== true ? s.activeByWorkspace[workspace.id] : undefined,
  );
  return (
    <ul className={`ml-4 border-l pl-1 ${selected ? 'border-signal/50' : 'border-zinc-300 dark:border-zinc-700'}`}>
      {tabs.map((tab, i) => (
        <li key={tab.id}>
          <TabButton
            workspaceId={workspace.id}
            tab={tab}
            title={titles.get(tab.id) ?? ''}
            state={states[i]!}
            current={current === tab.id}
            icon={tab.starred ? null : tabIcons[tab.kind]}
          />
        </li>
      ))}
    </ul>
  );
}

// Drawn again only when its own tab changes: a burst of agent events redraws the rows whose
// state moved, not every tab of the workspace.
const TabButton = memo(function TabButton({
  workspaceId,
  tab,
  title,
  state,
  current,
  icon,
}: {
  workspaceId: number;
  tab: Session;
  title: string;
  state: AgentState;
  current: boolean;
  icon: string | null;
}) {
  return (
    <button
      type="button"
      data-tab-row={tab.id}
      aria-current={current || undefined}
      onClick={() => goToSession(workspaceId, tab.id)}
      onContextMenu={(e) => {
        e.preventDefault();
        openSessionMenu(tab.id, title || 'tab');
      }}
      className={`flex w-full items-center gap-1.5 rounded-sm px-1.5 py-0.5 text-left text-[12px] ${
        current ? 'bg-signal/12 font-medium text-zinc-950 dark:text-white' : 'text-zinc-600 hover:bg-zinc-200/70 dark:text-zinc-400 dark:hover:bg-zinc-800'
      }`}
    >
      {icon === null ? (
        <span aria-label="pinned" className="w-3 shrink-0 text-center text-amber-500">
          ★
        </span>
      ) : (
        <span aria-hidden className="w-3 shrink-0 text-center text-quiet">
          {icon}
        </span>
      )}
      <Name className="truncate">{title}</Name>
      {state !== 'idle' ? <StateIcon state={state} size={11} className="ml-auto" /> : null}
    </button>
  );
});
