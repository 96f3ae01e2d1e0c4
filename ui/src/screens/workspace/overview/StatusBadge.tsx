import { statusBadge, type BadgeTone } from '../../../lib/taskDetails';

const tones: Record<BadgeTone, string> = {
  grey: 'bg-zinc-100 text-zinc-600 dark:bg-zinc-800 dark:text-zinc-300',
  accent: 'bg-signal/10 text-signal-text',
  amber: 'bg-amber-100 text-amber-800 dark:bg-amber-950 dark:text-amber-300',
  green: 'bg-green-100 text-green-800 dark:bg-green-950 dark:text-green-300',
};

export function StatusBadge({ column }: { column: string | null }) {
  const badge = statusBadge(column);
  if (!badge) return null;
  return (
    <span data-badge={badge.tone} className={`shrink-0 rounded-xs px-1.5 text-[11px] leading-4 font-medium ${tones[badge.tone]}`}>
      {badge.text}
    </span>
  );
}
