import type { ReactNode } from 'react';

export function EmptyState({ label, children }: { label: ReactNode; children?: ReactNode }) {
  return (
    <div className="rounded-sm border border-dashed border-zinc-300 px-4 py-5 text-center dark:border-zinc-700">
      <p className="font-annotation text-2xs tracking-widest text-zinc-500 uppercase dark:text-zinc-400">{label}</p>
      {children ? <div className="mt-1 text-zinc-500 dark:text-zinc-400">{children}</div> : null}
    </div>
  );
}
