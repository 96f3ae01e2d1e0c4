import type { AgentSession } from '../bridge';
import { relativeAge } from '../lib/age';
import { useNow } from './useNow';
import { Name } from './Name';
import { visibleName } from '../lib/names';

const AGE_REFRESH_MS = 30_000;

// One past conversation of an agent, as a full-width button.
export function ConversationRow({
  session,
  where,
  isOpen = false,
  action,
  disabled = false,
  onClick,
}: {
  session: AgentSession;
  where?: string | null;
  isOpen?: boolean;
  action?: string;
  disabled?: boolean;
  onClick?(): void;
}) {
  const now = useNow(AGE_REFRESH_MS);
  const agent = session.agent === 'codex' ? 'Codex' : 'Claude';
  const prompts = `${session.prompts} prompt${session.prompts === 1 ? '' : 's'}`;
  const meta = [agent, where && visibleName(where), prompts, relativeAge(session.modified_ms, now)].filter(Boolean).join(' · ');
  const prompt = session.last_prompt && session.last_prompt !== session.title ? session.last_prompt : null;
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      className="group flex w-full items-center gap-3 rounded-sm px-3 py-2 text-left hover:bg-zinc-100 disabled:opacity-60 disabled:hover:bg-transparent dark:hover:bg-zinc-900"
    >
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <Name className="truncate font-medium">{session.title}</Name>
          {isOpen ? (
            <span className="rounded-xs bg-signal/10 px-1 font-annotation text-2xs text-signal-text uppercase">open</span>
          ) : null}
        </div>
        {prompt ? (
          <p className="truncate">
            <span className="text-signal-text">›</span> {prompt}
          </p>
        ) : null}
        {session.last_reply ? <p className="truncate text-zinc-500 dark:text-zinc-400">{session.last_reply}</p> : null}
        <p className="mt-0.5 truncate text-xs text-zinc-500 dark:text-zinc-400">{meta}</p>
      </div>
      {action && !disabled ? (
        <span className="shrink-0 text-signal-text opacity-0 group-hover:opacity-100">{action} →</span>
      ) : null}
    </button>
  );
}
