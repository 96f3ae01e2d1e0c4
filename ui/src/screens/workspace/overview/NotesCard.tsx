import { useEffect, useState } from 'react';
import { holdSubscription, inShell, notes_pending, onNotesChanged, type Note, type Workspace } from '../../../bridge';
import { PageSection } from '../../../components/PageSection';
import { listBox } from './styles';

// Notes other workspaces' agents left here that no prompt has carried yet. Any workspace's
// change asks again: the event does not say whose notes changed.
function usePendingNotes(workspaceId: number): Note[] {
  const [notes, setNotes] = useState<Note[]>([]);
  useEffect(() => {
    if (!inShell()) return;
    let latest = 0;
    let gone = false;
    const ask = () => {
      const request = ++latest;
      notes_pending(workspaceId).then(
        (list) => {
          if (!gone && request === latest) setNotes(list);
        },
        () => {},
      );
    };
    ask();
    const stop = holdSubscription(onNotesChanged(ask));
    return () => {
      gone = true;
      stop();
    };
  }, [workspaceId]);
  return notes;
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
              <p className="truncate text-[11px] text-zinc-500 dark:text-zinc-400">{n.from_label}</p>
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
