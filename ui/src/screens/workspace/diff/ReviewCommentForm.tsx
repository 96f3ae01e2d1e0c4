import { useState, type KeyboardEvent } from 'react';
import { buttonPrimary, buttonSecondary } from '../../../components/dialogParts';
import { Tooltip } from '../../../components/Tooltip';
import { keyFor, keyLabel } from '../../../lib/keys';

// The form under a diff line. Keys typed here stay here: the diff view and the page's shortcuts
// never see them.
export function ReviewCommentForm({ onSave, onClose }: { onSave(text: string): void; onClose(): void }) {
  const [text, setText] = useState('');
  const blank = text.trim() === '';
  const save = () => {
    if (!blank) onSave(text);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
    } else if (keyFor(e) === 'submit-prompt' || (e.key === 'Enter' && e.metaKey)) {
      e.preventDefault();
      save();
    }
  };
  return (
    <div className="flex flex-col gap-2 border-y border-zinc-200 bg-zinc-50 p-2 font-sans text-[13px] dark:border-zinc-700 dark:bg-zinc-900">
      <textarea
        autoFocus
        rows={2}
        value={text}
        placeholder="Comment for the agent…"
        aria-label="Comment for the agent"
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKeyDown}
        className="w-full resize-y rounded-sm border border-zinc-300 bg-white px-2 py-1 whitespace-pre-wrap outline-none focus:border-signal dark:border-zinc-700 dark:bg-zinc-950"
      />
      <div className="flex justify-end gap-2">
        <button type="button" className={buttonSecondary} onClick={onClose}>
          Cancel
        </button>
        <Tooltip label={keyLabel('submit-prompt')}>
          <button type="button" className={buttonPrimary} disabled={blank} onClick={save}>
            Add comment
          </button>
        </Tooltip>
      </div>
    </div>
  );
}
