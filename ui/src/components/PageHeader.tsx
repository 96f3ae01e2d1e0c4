import type { ReactNode } from 'react';
import { Name } from './Name';

type DotTone = 'zinc' | 'amber' | 'green' | 'signal' | 'red';

const dots: Record<DotTone, string> = {
  zinc: 'bg-zinc-400',
  amber: 'bg-amber-500',
  green: 'bg-green-600',
  signal: 'bg-signal',
  red: 'bg-red-500',
};

export interface HeaderState {
  label: string;
  tone?: DotTone;
}

export function PageHeader({
  reference,
  project,
  title,
  state = [],
  actions,
}: {
  reference?: string;
  project: string;
  title?: string;
  state?: HeaderState[];
  actions?: ReactNode;
}) {
  return (
    <header className="border-b border-zinc-200 px-6 pt-4 pb-3 dark:border-zinc-800">
      {reference ? (
        <p className="font-annotation text-2xs tracking-widest text-signal-text uppercase">
          <Name>{reference}</Name>
        </p>
      ) : null}
      <h1 className="truncate font-display text-xl font-extrabold tracking-[-0.03em]">
        <Name>{project}</Name>
      </h1>
      {/* Where the line cannot hold them all, the state and then the actions go under the title, at
          the right: the title keeps its width and nothing is cut or scrolled. */}
      <div className="mt-1 flex flex-wrap items-center gap-x-3 gap-y-1">
        {title ? (
          <p className="max-w-full truncate font-medium">
            <Name>{title}</Name>
          </p>
        ) : null}
        {state.length > 0 ? (
          <ul className="flex min-w-0 flex-wrap items-center gap-x-3 text-zinc-500 dark:text-zinc-400">
            {state.map((s) => (
              <li key={s.label} className="flex min-w-0 items-center gap-1.5">
                <span className={`size-1.5 shrink-0 rounded-full ${dots[s.tone ?? 'zinc']}`} />
                <Name className="truncate">{s.label}</Name>
              </li>
            ))}
          </ul>
        ) : null}
        {actions ? <div className="ml-auto flex flex-wrap items-center justify-end gap-2">{actions}</div> : null}
      </div>
    </header>
  );
}
