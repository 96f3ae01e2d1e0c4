import { useRef, useState, type KeyboardEvent } from 'react';
import { newQuickText, quickTexts, type QuickText } from '../../lib/settings';
import { moved } from '../../lib/rollback';
import { useSettingsStore } from '../../stores/settings';
import { Tooltip } from '../Tooltip';
import { DragHandle, PlusButton, SettingsGroup, SettingsRow, TrashButton, controlClass } from './blocks';
import { usePendingEdit } from './usePendingEdit';
import { lineClass, useReorder } from './useReorder';

const removeLabel = (q: QuickText) => `Remove ${q.label || 'quick text'}`;

export function QuickTextsSection() {
  const stored = quickTexts(useSettingsStore((s) => s.values));
  // The working copy; replaced whenever the stored list changes.
  const [draft, setDraft] = useState(stored);
  const [seen, setSeen] = useState(stored);
  const [editing, setEditing] = useState<string | null>(null);
  const latest = useRef(draft);
  if (seen !== stored) {
    setSeen(stored);
    setDraft(stored);
    latest.current = stored;
  }

  const save = (list: QuickText[]) => void useSettingsStore.getState().setQuickTexts(list);
  const pending = usePendingEdit(() => save(latest.current));
  const put = (list: QuickText[]) => {
    latest.current = list;
    setDraft(list);
  };
  const type = (id: string, patch: Partial<QuickText>) => {
    put(latest.current.map((q) => (q.id === id ? { ...q, ...patch } : q)));
    pending.edited();
  };
  const storeNow = (list: QuickText[]) => {
    pending.clear();
    put(list);
    save(list);
  };
  const reorder = useReorder((from, to) => {
    const next = moved(latest.current, from, to);
    if (next) storeNow(next);
  });

  const startEditing = (id: string) => {
    pending.settle();
    setEditing(id);
  };
  const onRowKey = (e: KeyboardEvent, id: string) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    startEditing(id);
  };

  return (
    <SettingsGroup footer="Picked from the ⚡ menu of an agent tab, a quick text pastes into the agent prompt and leaves you on Enter; Send right away presses Enter for you. Click a row to edit it, drag the handle to reorder.">
      {draft.map((q, i) => {
        const remove = (
          <TrashButton
            label={removeLabel(q)}
            onClick={() => storeNow(latest.current.filter((x) => x.id !== q.id))}
            className={q.id === editing ? '' : 'opacity-0 group-hover:opacity-100 focus-visible:opacity-100'}
          />
        );
        return (
          <div
            key={q.id}
            ref={reorder.row(i)}
            data-quick-text={q.id}
            className={`group flex min-h-[44px] flex-col justify-center px-3 py-2 ${reorder.dragging === i ? 'opacity-40' : ''} ${lineClass(reorder.line(i))}`}
          >
            {q.id === editing ? (
              <>
                <div className="flex items-center gap-2">
                  <DragHandle {...reorder.handle(i)} />
                  <input
                    autoFocus
                    aria-label="Label"
                    placeholder="Label"
                    value={q.label}
                    onChange={(e) => type(q.id, { label: e.target.value })}
                    onBlur={pending.settle}
                    className={`${controlClass} min-w-0 flex-1 font-semibold`}
                  />
                  <label className="flex shrink-0 items-center gap-1.5 text-[12px]">
                    <input
                      type="checkbox"
                      checked={q.send}
                      onChange={(e) =>
                        storeNow(latest.current.map((x) => (x.id === q.id ? { ...x, send: e.target.checked } : x)))
                      }
                      className="size-4 accent-signal"
                    />
                    Send right away
                  </label>
                  {remove}
                </div>
                <textarea
                  aria-label="Text"
                  placeholder="Text typed into the prompt"
                  rows={3}
                  spellCheck={false}
                  value={q.text}
                  onChange={(e) => type(q.id, { text: e.target.value })}
                  onBlur={pending.settle}
                  className={`${controlClass} mt-2 block w-full resize-none font-annotation text-[12px]`}
                />
              </>
            ) : (
              <div className="flex items-center gap-2">
                <DragHandle {...reorder.handle(i)} />
                <div
                  role="button"
                  tabIndex={0}
                  onClick={() => startEditing(q.id)}
                  onKeyDown={(e) => onRowKey(e, q.id)}
                  className="flex min-w-0 flex-1 items-center gap-2 rounded-sm outline-offset-2"
                >
                  {q.label.trim() ? (
                    <span className="truncate font-semibold">{q.label}</span>
                  ) : (
                    <span className="text-quiet">Untitled</span>
                  )}
                  {q.send ? (
                    <Tooltip label="Sends right away">
                      <span className="text-zinc-500">↵</span>
                    </Tooltip>
                  ) : null}
                </div>
                {remove}
              </div>
            )}
          </div>
        );
      })}
      <SettingsRow label="Add a quick text">
        <PlusButton
          label="Add a quick text"
          onClick={() => {
            const added = newQuickText(latest.current);
            storeNow([...latest.current, added]);
            setEditing(added.id);
          }}
        />
      </SettingsRow>
    </SettingsGroup>
  );
}
