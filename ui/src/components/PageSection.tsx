import type { ReactNode } from 'react';

export function PageSection({ title, aside, children }: { title: ReactNode; aside?: ReactNode; children?: ReactNode }) {
  return (
    <section className="mt-6">
      <div className="mb-2 flex items-center gap-2">
        <h2 className="font-annotation text-2xs tracking-widest text-zinc-500 uppercase dark:text-zinc-400">{title}</h2>
        <div className="flex-1" />
        {aside ? <div className="flex items-center gap-1">{aside}</div> : null}
      </div>
      {children}
    </section>
  );
}
