import type { ComponentPropsWithRef } from 'react';
import { isHolding, keepAwakeSummary } from '../lib/keepAwake';
import { useKeepAwakeStore } from '../stores/keepAwake';

export const CupIcon = () => (
  <svg width={15} height={15} viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth={1.5} aria-hidden>
    <path d="M3 6h8v4a3 3 0 0 1-3 3H6a3 3 0 0 1-3-3z" />
    <path d="M11 7h1a1.5 1.5 0 0 1 0 3h-1M6 2.5v1.5M8.5 2.5v1.5" strokeLinecap="round" />
  </svg>
);

// The keep-awake button itself: drawn with the first frame, while the popover it opens comes in
// a chunk of its own.
export function KeepAwakeTrigger(props: ComponentPropsWithRef<'button'>) {
  const status = useKeepAwakeStore((s) => s.status);
  const summary = keepAwakeSummary(status);
  return (
    <button
      type="button"
      aria-label={`Keep awake: ${summary.toLowerCase()}`}
      {...props}
      className={`rounded-sm p-1 hover:bg-zinc-200 dark:hover:bg-zinc-800 ${isHolding(status) ? 'text-signal-text' : 'text-zinc-500'}`}
    >
      <CupIcon />
    </button>
  );
}
