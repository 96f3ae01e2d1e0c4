import { memo, useMemo } from 'react';
import { useShallow } from 'zustand/react/shallow';
import type { Project, Session, Workspace } from '../../bridge';
import { openSessionMenu } from '../../flows/closeTab';
import { goToSession } from '../../flows/navigation';
import { workspaceLabel } from '../../lib/projects';
import { pinnedTabs } from '../../lib/sidebar';
import { useProjectsStore } from '../../stores/projects';
import { useSessionsStore } from '../../stores/sessions';
import { ShortSection } from './ShortSection';
import { useTabStates, useTabTitles, useTabs, useWorkspaceItems } from './useSidebarData';
import { ShortRow } from './ShortRow';

export function PinnedSection() {
  const projects = useProjectsStore((s) => s.projects);
  const workspaces = useProjectsStore((s) => s.workspaces);
  const all = useMemo(
    () => projects.flatMap((p) => (workspaces[p.id] ?? []).map((w) => ({ ...w, project: p }))),
    [projects, workspaces],
  );
  // Keys of the pinned tabs, compared one by one: a tab list change elsewhere redraws nothing.
  const pinned = useSessionsStore(
    useShallow((s) => pinnedTabs(all, s.byWorkspace).map((p) => `${p.workspaceId}:${p.session.id}`)),
  );
  if (pinned.length === 0) return null;
  const byId = new Map(all.map((w) => [w.id, w]));
  return (
    <ShortSection title="Pinned" count={pinned.length}>
      {pinned.map((key) => {
        const [workspaceId, sessionId] = key.split(':').map(Number) as [number, number];
        const w = byId.get(workspaceId)!;
        return <PinnedRow key={key} project={w.project} workspace={w} sessionId={sessionId} />;
      })}
    </ShortSection>
  );
}

const PinnedRow = memo(function PinnedRow({
  project,
  workspace,
  sessionId,
}: {
  project: Project;
  workspace: Workspace;
  sessionId: number;
}) {
  const tabs = useTabs(workspace.id);
  const items = useWorkspaceItems(workspace.id);
  const states = useTabStates(tabs, items);
  const titles = useTabTitles(project.id, tabs);
  const index = tabs.findIndex((t) => t.id === sessionId);
  const selected = useProjectsStore((s) => s.selectedId === workspace.id && s.view === 'workspace');
  const current = useSessionsStore(
    (s) => selected && s.overview[workspace.id] !== true && s.activeByWorkspace[workspace.id] === sessionId,
  );
  const tab: Session | undefined = tabs[index];
  if (!tab) return null;
  const title = titles.get(tab.id) ?? '';
  return (
    <ShortRow
      state={states[index]!}
      project={project}
      projectName={project.name}
      label={workspaceLabel(workspace)}
      title={title}
      current={current}
      onClick={() => goToSession(workspace.id, tab.id)}
      onContextMenu={(e) => {
        e.preventDefault();
        openSessionMenu(tab.id, title || 'tab');
      }}
      data={{ 'data-pinned-row': tab.id }}
    />
  );
});
