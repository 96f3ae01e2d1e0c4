import { useEffect, useRef, useState } from 'react';
import type { Session, Workspace } from '../bridge';
import { relativeAge } from '../lib/age';
import { lineCount, NOTEPAD_PLACEHOLDER } from '../lib/notepad';
import { debouncedSaver, type Saver } from '../flows/saver';
import { notepadById, useNotepadsStore } from '../stores/notepads';
import { useSessionsStore } from '../stores/sessions';
import { closeTab } from '../flows/closeTab';
import { buttonSecondary } from './dialogParts';
import { EmptyState } from './EmptyState';

const AGE_REFRESH_MS = 30000;

function useTick(ms: number) {
  const [, setTick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTick((t) => t + 1), ms);
    return () => clearInterval(timer);
  }, [ms]);
}

// The editor of a notepad tab: typing goes to the store at once and to the core after a pause.
export function NotepadEditor({ workspace, session }: { workspace: Workspace; session: Session }) {
  const notepadId = session.notepad_id;
  const notepad = useNotepadsStore((s) => (notepadId === null ? null : notepadById(s, notepadId)));
  const loaded = useNotepadsStore((s) => s.loaded[workspace.project_id] === true);
  const saving = useNotepadsStore((s) => notepadId !== null && s.saving[notepadId] === true);
  const refused = useNotepadsStore((s) => (notepadId === null ? undefined : s.refused[notepadId]));
  const focusRequest = useSessionsStore((s) => s.focusRequest);
  const area = useRef<HTMLTextAreaElement>(null);
  const saver = useRef<Saver<string> | null>(null);
  const present = notepad !== null;
  useTick(AGE_REFRESH_MS);

  useEffect(() => {
    if (notepadId === null) return;
    const store = useNotepadsStore.getState;
    const own = debouncedSaver<string>((body) => store().save(notepadId, body));
    saver.current = own;
    // A refused save has said so already; its text stays pending for the next flush.
    const flush = () => own.flush().catch(() => {});
    const blur = () => void flush();
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('blur', blur);
      if (notepadById(store(), notepadId)) void flush();
      own.dispose();
      if (saver.current === own) saver.current = null;
    };
  }, [notepadId]);

  useEffect(() => {
    if (present) area.current?.focus();
  }, [present, notepadId]);

  useEffect(() => {
    if (focusRequest && focusRequest.sessionId === session.id) area.current?.focus();
  }, [focusRequest, session.id]);

  if (!notepad) {
    if (!loaded) return <p className="p-4 text-zinc-500">Loading…</p>;
    return (
      <div className="p-6">
        <EmptyState label="This notepad was deleted">
          <p>It was removed from another workspace of the project.</p>
          <button type="button" className={`${buttonSecondary} mt-3`} onClick={() => void closeTab(session.id)}>
            Close tab
          </button>
        </EmptyState>
      </div>
    );
  }

  const lines = lineCount(notepad.body);
  return (
    <div className="flex h-full flex-col rounded-b-md border border-t-0 border-zinc-200 bg-white dark:border-zinc-800 dark:bg-zinc-900">
      <textarea
        ref={area}
        aria-label="Notepad"
        placeholder={NOTEPAD_PLACEHOLDER}
        spellCheck={false}
        autoCorrect="off"
        autoCapitalize="off"
        wrap="soft"
        value={notepad.body}
        onChange={(e) => {
          useNotepadsStore.getState().setBody(notepad.id, e.target.value);
          saver.current?.update(e.target.value);
        }}
        className="min-h-0 flex-1 resize-none bg-transparent p-4 font-annotation text-[13px] leading-[1.5] text-zinc-800 outline-none dark:text-zinc-200"
      />
      <div className="flex justify-between border-t border-zinc-100 px-4 py-1.5 font-annotation text-2xs text-zinc-500 dark:border-zinc-800">
        <span>
          {lines} line{lines === 1 ? '' : 's'}
        </span>
        {saving ? (
          <span>Saving…</span>
        ) : refused !== undefined ? (
          <span className="text-red-600 dark:text-red-400">Not saved · {refused}</span>
        ) : (
          <span>Saved · {relativeAge(notepad.updated_at)}</span>
        )}
      </div>
    </div>
  );
}
