import type { ReactNode } from 'react';

// The bordered boxes above the project list ("Waiting for you", "Pinned").
export function ShortSection({ title, count, children }: { title: string; count: number; children: ReactNode }) {
  return (
    <section aria-label={title} className="mt-2 rounded-sm border border-zinc-200 bg-white/60 dark:border-zinc-800 dark:bg-zinc-950/40">
      <h2 className="font-annotation flex justify-between px-2 pt-1.5 text-2xs tracking-widest text-zinc-500 uppercase dark:text-zinc-400">
        <span>{title}</span>
        <span className="tabular-nums">{count}</span>
      </h2>
      <ul className="max-h-[35vh] overflow-y-auto px-1 pb-1">{children}</ul>
    </section>
  );
}
