import { memo, useMemo } from 'react';
import type { AttentionItem } from '../../bridge';
import { workspaceLabel } from '../../lib/projects';
import { waitingItems } from '../../lib/sidebar';
import { useAttentionStore } from '../../stores/attention';
import { openAttentionItem } from '../../flows/navigation';
import { useProjectsStore } from '../../stores/projects';
import { ShortSection } from './ShortSection';
import { ShortRow } from './ShortRow';
import { useTabTitles, useTabs } from './useSidebarData';

export function WaitingSection() {
  const items = useAttentionStore((s) => s.items);
  const rows = useMemo(() => waitingItems(items), [items]);
  if (rows.length === 0) return null;
  return (
    <ShortSection title="Waiting for you" count={rows.length}>
      {rows.map((item) => (
        <WaitingRow key={item.id} item={item} />
      ))}
    </ShortSection>
  );
}

const WaitingRow = memo(function WaitingRow({ item }: { item: AttentionItem }) {
  const workspace = useProjectsStore((s) => {
    for (const list of Object.values(s.workspaces)) {
      const found = list.find((w) => w.id === item.workspace_id);
      if (found) return found;
    }
    return null;
  });
  const project = useProjectsStore((s) => s.projects.find((p) => p.id === workspace?.project_id) ?? null);
  const tabs = useTabs(item.workspace_id);
  const titles = useTabTitles(workspace?.project_id ?? -1, tabs);
  const label = workspace ? workspaceLabel(workspace) : item.branch;
  return (
    <ShortRow
      state={item.kind}
      project={project}
      projectName={item.project_name}
      label={label}
      title={titles.get(item.session_id)}
      onClick={() => void openAttentionItem(item)}
      data={{ 'data-waiting-row': item.session_id }}
    />
  );
});
