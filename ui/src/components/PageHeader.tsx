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
      <div className="mt-1 flex items-center gap-3">
        {title ? (
          <p className="truncate font-medium">
            <Name>{title}</Name>
          </p>
        ) : null}
        {state.length > 0 ? (
          <ul className="flex items-center gap-3 text-zinc-500 dark:text-zinc-400">
            {state.map((s) => (
              <li key={s.label} className="flex items-center gap-1.5">
                <span className={`size-1.5 rounded-full ${dots[s.tone ?? 'zinc']}`} />
                <Name>{s.label}</Name>
              </li>
            ))}
          </ul>
        ) : null}
        <div className="flex-1" />
        {actions ? <div className="flex items-center gap-2">{actions}</div> : null}
      </div>
    </header>
  );
}
