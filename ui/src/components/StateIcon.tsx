import type { ReactNode } from 'react';
import { stateLabels, type RowState } from '../lib/agentState';

const tones: Record<RowState, string> = {
  permission: 'text-amber-500 dark:text-amber-400',
  question: 'text-amber-500 dark:text-amber-400',
  working: 'text-signal-text motion-safe:animate-pulse',
  done: 'text-green-600 dark:text-green-400',
  quiet: 'text-faint',
  idle: 'text-faint',
  stale: 'text-quiet',
};

const shapes: Record<RowState, ReactNode> = {
  permission: (
    <path d="M5.5 8V3.8a1 1 0 0 1 2 0V7.5M7.5 7V2.8a1 1 0 0 1 2 0V7.5M9.5 7V3.6a1 1 0 0 1 2 0v5.2c0 2.6-1.7 4.7-4.2 4.7-1.6 0-2.6-.7-3.5-2L2.3 8.9a1 1 0 0 1 1.6-1.2L5.5 9.5" />
  ),
  question: (
    <>
      <circle cx="8" cy="8" r="5.5" />
      <path d="M6.4 6.5a1.7 1.7 0 0 1 3.2.7c0 1.1-1.6 1.4-1.6 2.4" />
      <path d="M8 11.4h.01" />
    </>
  ),
  working: <path d="M8 2.5a5.5 5.5 0 1 1-5.5 5.5" />,
  done: <path d="M3.5 8.5l3 3 6-7" />,
  quiet: <circle cx="8" cy="8" r="5" />,
  idle: <circle cx="8" cy="8" r="5" />,
  stale: (
    <>
      <rect x="2.5" y="3" width="11" height="3" rx="0.5" />
      <path d="M3.5 6v6.5h9V6" />
      <path d="M6.5 8.5h3" />
    </>
  ),
};

function strokeWidth(state: RowState, size: number): number {
  if (size === 11) return 2;
  if (state === 'working') return 1.8;
  if (state === 'stale') return 1.4;
  return 1.5;
}

// How an agent is doing, drawn the same everywhere; the label is its accessible name.
export function StateIcon({ state, size = 14, className = '' }: { state: RowState; size?: number; className?: string }) {
  const label = stateLabels[state];
  return (
    <svg
      role="img"
      aria-label={label}
      data-state={state}
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth(state, size)}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={`shrink-0 ${tones[state]} ${className}`}
    >
      <title>{label}</title>
      {shapes[state]}
    </svg>
  );
}
