import { useEffect } from 'react';
import type { Workspace } from '../../../bridge';
import { PageSection } from '../../../components/PageSection';
import { pendingNotesOf, useNotesStore } from '../../../stores/notes';
import { listBox } from './styles';
import { Name } from '../../../components/Name';

// Notes other workspaces' agents left here that no prompt has carried yet.
function usePendingNotes(workspaceId: number) {
  useEffect(() => useNotesStore.getState().watch(workspaceId), [workspaceId]);
  return useNotesStore((s) => pendingNotesOf(s, workspaceId));
}

export function NotesCard({ workspace }: { workspace: Workspace }) {
  const notes = usePendingNotes(workspace.id);
  if (notes.length === 0) return null;
  return (
    <PageSection title={`Notes from other sessions · ${notes.length}`}>
      <div data-notes className={`${listBox} px-3 py-2`}>
        <ul className="flex flex-col gap-2">
          {notes.map((n) => (
            <li key={n.id} className="min-w-0">
              <p className="truncate text-[11px] text-zinc-500 dark:text-zinc-400">
                <Name>{n.from_label}</Name>
              </p>
              <p className="break-words whitespace-pre-wrap select-text">{n.text}</p>
            </li>
          ))}
        </ul>
        <p className="mt-2 text-[12px] text-zinc-500 dark:text-zinc-400">
          Delivered to the agent with the next prompt sent in this workspace.
        </p>
      </div>
    </PageSection>
  );
}
