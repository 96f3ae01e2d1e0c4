import { useEffect, useState } from 'react';
import type { Workspace } from '../../../bridge';
import { emptyOverview, loadOverview, type OverviewData } from '../../../flows/overview';
import { BoardItemCard } from './BoardItemCard';
import { ChangesCard } from './ChangesCard';
import { ConversationsSection } from './ConversationsSection';
import { NotesCard } from './NotesCard';
import { WorkspaceInfoCard } from './WorkspaceInfoCard';

// Keyed by the workspace at its parent, so another workspace starts from nothing.
export function WorkspaceOverview({ workspace }: { workspace: Workspace }) {
  const [data, setData] = useState<OverviewData>(emptyOverview);
  const [refreshCount, setRefreshCount] = useState(0);

  useEffect(() => {
    let current = true;
    loadOverview(workspace, (patch) => setData((d) => ({ ...d, ...patch })), () => current);
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workspace.id, workspace.path, workspace.base, workspace.is_main, workspace.dirty, workspace.ahead, refreshCount]);

  return (
    <div data-overview={workspace.id} className="@container min-h-0 flex-1 overflow-y-auto">
      <div className="flex max-w-[1152px] flex-col gap-5 py-4">
        <WorkspaceInfoCard workspace={workspace} git={data.git} />
        <div data-overview-grid className="grid grid-cols-1 gap-5 @min-[768px]:grid-cols-[3fr_2fr]">
          <div className="flex min-w-0 flex-col gap-5 [&>section]:mt-0">
            <ConversationsSection
              workspace={workspace}
              conversations={data.conversations}
              loading={data.loadingConversations}
              onRefresh={() => setRefreshCount((n) => n + 1)}
            />
          </div>
          <div className="flex min-w-0 flex-col gap-5 [&>section]:mt-0">
            {workspace.task_ref ? <BoardItemCard workspace={workspace} /> : null}
            <NotesCard workspace={workspace} />
            <ChangesCard workspace={workspace} changes={data.changes} />
          </div>
        </div>
      </div>
    </div>
  );
}
