import { useState } from 'react';
import type { MergeState, Workspace } from '../bridge';
import { mergeSummary } from '../lib/merge';
import { defaultAgent } from '../lib/settings';
import { useMergeStore } from '../stores/merge';
import { useSettingsStore } from '../stores/settings';
import { Tooltip } from './Tooltip';
import { Name } from './Name';
import { visibleName } from '../lib/names';

const primary = 'rounded-sm bg-signal px-3 py-1 font-medium text-white disabled:bg-signal-off disabled:text-on-signal-off';
const secondary =
  'rounded-sm border border-zinc-300 bg-white px-3 py-1 font-medium disabled:opacity-50 dark:border-zinc-700 dark:bg-zinc-900';

export function MergeBanner({ workspace, state }: { workspace: Workspace; state: MergeState }) {
  const agent = useSettingsStore((s) => defaultAgent(s.values));
  const [running, setRunning] = useState<'conclude' | 'abort' | null>(null);
  const conflicted = state.conflicted.length > 0;
  const run = (which: 'conclude' | 'abort') => {
    setRunning(which);
    const store = useMergeStore.getState();
    (which === 'conclude' ? store.conclude(workspace) : store.abort(workspace)).finally(() => setRunning(null));
  };
  return (
    <div
      role="status"
      className="mx-4 mt-3 flex gap-4 rounded-sm border border-amber-400/60 bg-amber-50 px-4 py-3 dark:border-amber-500/40 dark:bg-amber-950/40"
    >
      <div className="min-w-0 flex-1">
        <p className="font-annotation text-2xs tracking-widest text-amber-700 uppercase dark:text-amber-400">
          Merge in progress
        </p>
        <p className="mt-0.5 font-medium">{visibleName(mergeSummary(state))}</p>
        {conflicted ? (
          <ul className="selectable mt-1 font-mono text-xs">
            {state.conflicted.map((path) => (
              <li key={path}>
                <Tooltip label={path}>
                  <Name className="block truncate">{path}</Name>
                </Tooltip>
              </li>
            ))}
          </ul>
        ) : (
          <p className="mt-1 text-zinc-600 dark:text-zinc-300">Every file is staged. Conclude the merge to make its commit.</p>
        )}
      </div>
      <div className="flex shrink-0 items-start gap-2">
        {conflicted ? (
          <button
            type="button"
            className={primary}
            disabled={running !== null}
            onClick={() => useMergeStore.getState().resolveWithAgent(workspace)}
          >
            Resolve with {agent === 'codex' ? 'Codex' : 'Claude'}
          </button>
        ) : null}
        <button
          type="button"
          className={conflicted ? secondary : primary}
          disabled={running !== null}
          onClick={() => run('conclude')}
        >
          {running === 'conclude' ? 'Concluding…' : 'Conclude merge'}
        </button>
        <button
          type="button"
          className="rounded-sm px-3 py-1 font-medium text-red-600 disabled:opacity-50 dark:text-red-400"
          disabled={running !== null}
          onClick={() => run('abort')}
        >
          {running === 'abort' ? 'Aborting…' : 'Abort merge'}
        </button>
      </div>
    </div>
  );
}
