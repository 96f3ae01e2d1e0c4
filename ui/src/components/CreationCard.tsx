import { LOG_TAIL_LINES, phaseLabels, stepDuration, type CreationStep } from '../lib/creation';
import { useCreationsStore, type Creation } from '../stores/creations';
import { useNow } from './useNow';
import { visibleName } from '../lib/names';
import { Name } from './Name';

const marks: Record<string, { mark: string; tone: string }> = {
  done: { mark: '✓', tone: 'text-green-600 dark:text-green-400' },
  failed: { mark: '✗', tone: 'text-red-600 dark:text-red-400' },
};
const running = { mark: '▸', tone: 'animate-pulse text-signal-text' };
const other = { mark: '▸', tone: 'text-faint' };
const smallPrimary = 'rounded-sm bg-signal px-2 py-0.5 font-medium text-white';
const smallSecondary =
  'rounded-sm border border-zinc-300 bg-white px-2 py-0.5 font-medium dark:border-zinc-700 dark:bg-zinc-900';

// One workspace creation in the notice stack: its steps as they run, then what it ended with.
export function CreationCard({ creation }: { creation: Creation }) {
  const { id, request, phase, progress, workspace, shown } = creation;
  const task = request.preset?.task;
  const failed = phase === 'failed';
  const live = progress.steps.some((s) => s.endedAt === undefined);
  const now = useNow(live ? 100 : undefined);
  const store = useCreationsStore.getState;
  const canOpen =
    !shown && (phase === 'ready' || (workspace !== null && (phase === 'starting' || phase === 'provisioning' || failed)));
  const canRetry = failed && workspace === null;

  return (
    <section
      data-creation={id}
      data-phase={phase}
      aria-label={task ? `Start ${task.ref}` : creation.site}
      className={`relative rounded-sm border px-3 py-2 shadow-md ${
        failed
          ? 'border-red-500/60 bg-red-50 dark:bg-red-950/60'
          : 'border-zinc-200 bg-white dark:border-zinc-700 dark:bg-zinc-900'
      }`}
    >
      <p className="truncate pr-5 font-semibold">{task ? `Start ${task.ref}` : <Name>{creation.site}</Name>}</p>
      <p className="truncate font-annotation text-2xs tracking-wide text-zinc-500 uppercase">
        {phaseLabels[phase]} · {visibleName(task ? creation.site : request.project.name)}
      </p>
      {phase === 'ready' || failed ? (
        <button
          type="button"
          aria-label="Dismiss"
          className="absolute top-1.5 right-2 text-zinc-500 hover:text-zinc-900 dark:hover:text-zinc-100"
          onClick={() => store().dismiss(id)}
        >
          ×
        </button>
      ) : null}
      {progress.steps.length > 0 ? (
        <ul className="mt-1.5 space-y-0.5 text-[12px]">
          {progress.steps.map((step, i) => (
            <StepLine key={i} step={step} now={now} />
          ))}
        </ul>
      ) : null}
      {progress.failure ? (
        <div className="mt-1.5">
          <p className="selectable break-words text-red-700 dark:text-red-300">{progress.failure.message}</p>
          {progress.log.length > 0 ? (
            <pre className="selectable mt-1 max-h-32 overflow-auto rounded-xs bg-zinc-100 px-1.5 py-1 font-mono text-[11px] whitespace-pre-wrap break-all text-zinc-700 dark:bg-zinc-950 dark:text-zinc-300">
              {progress.log.slice(-LOG_TAIL_LINES).join('\n')}
            </pre>
          ) : null}
        </div>
      ) : null}
      {canOpen || canRetry ? (
        <div className="mt-2 flex gap-2">
          {canOpen ? (
            <button type="button" className={smallPrimary} onClick={() => store().show(id)}>
              Open workspace
            </button>
          ) : null}
          {canRetry ? (
            <button type="button" className={smallSecondary} onClick={() => store().retry(id)}>
              Edit and retry
            </button>
          ) : null}
        </div>
      ) : null}
    </section>
  );
}

function StepLine({ step, now }: { step: CreationStep; now: number }) {
  const look = marks[step.status] ?? (step.status === 'running' ? running : other);
  return (
    <li className="flex items-baseline gap-1.5">
      <span aria-hidden className={`w-3 shrink-0 text-center ${look.tone}`}>
        {look.mark}
      </span>
      <span className="min-w-0 flex-1 truncate" title={visibleName(step.name)}>
        <Name>{step.name}</Name>
      </span>
      <span className="shrink-0 text-zinc-500 tabular-nums">{stepDuration((step.endedAt ?? now) - step.startedAt)}</span>
    </li>
  );
}
