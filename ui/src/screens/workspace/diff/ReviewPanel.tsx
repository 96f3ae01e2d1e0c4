import { memo, useState } from 'react';
import type { Workspace } from '../../../bridge';
import { buttonPrimary } from '../../../components/dialogParts';
import { Name } from '../../../components/Name';
import { visibleName } from '../../../lib/names';
import { reserveProperty } from '../../../lib/noticeStack';
import { sendReviewToAgent } from '../../../flows/review';
import type { ReviewComment } from '../../../lib/review';
import { useReviewCommentsStore } from '../../../stores/reviewComments';

// Drawn again only when its comments change, not on every step through the file list.
export const ReviewPanel = memo(function ReviewPanel({
  workspace,
  comments,
  onJump,
}: {
  workspace: Workspace;
  comments: ReviewComment[];
  onJump(file: string): void;
}) {
  const [sending, setSending] = useState(false);
  const send = async () => {
    setSending(true);
    try {
      await sendReviewToAgent(workspace, comments);
    } finally {
      setSending(false);
    }
  };
  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex items-center gap-2 px-3 py-2 text-[12px] font-medium text-zinc-500 uppercase">
        <span>Comments</span>
        <span className="tabular-nums">{comments.length}</span>
      </div>
      {comments.length === 0 ? (
        <p className="px-3 text-zinc-500">Hover a line and press + to comment.</p>
      ) : (
        <ul className="min-h-0 flex-1 overflow-y-auto px-2">
          {comments.map((c) => (
            <li key={c.id} className="group mb-2 rounded-sm border border-zinc-200 p-2 dark:border-zinc-700">
              <div className="flex items-center gap-1">
                <button
                  type="button"
                  title={`${visibleName(c.file)}:${c.line}`}
                  onClick={() => onJump(c.file)}
                  className="min-w-0 flex-1 truncate text-left font-mono text-[12px] text-signal-text hover:underline"
                >
                  <Name>{`${c.file}:${c.line}`}</Name>
                </button>
                <button
                  type="button"
                  aria-label="Remove comment"
                  onClick={() => useReviewCommentsStore.getState().remove(workspace.id, c.id)}
                  className="rounded-sm px-1 text-quiet opacity-0 group-hover:opacity-100 hover:text-zinc-700 focus-visible:opacity-100 dark:hover:text-zinc-200"
                >
                  ×
                </button>
              </div>
              <p className="mt-1 break-words whitespace-pre-wrap">{c.text}</p>
            </li>
          ))}
        </ul>
      )}
      {/* The button keeps clear of the notices in the window's corner while they show. */}
      <div className="mt-auto p-2" style={{ paddingBottom: `max(0.5rem, var(${reserveProperty}, 0px))` }}>
        <button
          type="button"
          className={`${buttonPrimary} w-full`}
          disabled={sending || comments.length === 0}
          onClick={() => void send()}
        >
          Send to the agent
        </button>
      </div>
    </div>
  );
});
