import type { AttentionItem } from '../../bridge';
import { EmptyState } from '../../components/EmptyState';
import { OpenFolderButton } from '../../components/OpenFolderButton';
import { MissingToolsBanner } from '../../components/MissingToolsBanner';
import { useNow } from '../../components/useNow';
import { relativeAge } from '../../lib/age';
import { shortMessage } from '../../lib/home';
import { keyLabel } from '../../lib/keys';
import { useAttentionStore } from '../../stores/attention';
import { useProjectsStore } from '../../stores/projects';
import { Name } from '../../components/Name';

const badges: Record<AttentionItem['kind'], string> = {
  permission: 'bg-amber-100 text-amber-800 dark:bg-amber-900/50 dark:text-amber-200',
  question: 'bg-signal/15 text-signal-text',
  done: 'bg-green-100 text-green-800 dark:bg-green-900/50 dark:text-green-200',
};

// The home page: every open attention item, newest first.
export function WaitingPage({ onOpen }: { onOpen(item: AttentionItem): void }) {
  const items = useAttentionStore((s) => s.items);
  const hasProjects = useProjectsStore((s) => s.projects.length > 0);
  const now = useNow(30_000);
  const done = items.filter((i) => i.kind === 'done').length;

  return (
    <div data-home className="mx-auto flex w-full max-w-3xl flex-col gap-4 px-8 py-6">
      <MissingToolsBanner />
      <div className="flex items-baseline gap-3">
        <h1 className="font-display text-2xl font-extrabold tracking-[-0.03em]">Waiting for you</h1>
        <span className="font-annotation text-2xs tracking-widest text-zinc-500 uppercase">
          {items.length === 0 ? 'nothing waiting' : `${items.length} waiting`}
        </span>
        {done > 0 ? (
          <button
            type="button"
            onClick={() => void useAttentionStore.getState().resolveDone()}
            className="ml-auto rounded-sm border border-zinc-300 px-2 py-0.5 text-[12px] dark:border-zinc-700"
          >
            Clear done · {done}
          </button>
        ) : null}
      </div>
      {items.length === 0 ? (
        hasProjects ? (
          <EmptyState label="All quiet">
            Agents that need you show up in the sidebar and here. Press{' '}
            <kbd className="font-mono text-[12px]">{keyLabel('new-workspace')}</kbd> to start a workspace.
          </EmptyState>
        ) : (
          <EmptyState label="Welcome">
            <p>
              Vantorel Tavrick lists the workspaces of your projects and the agents running in them. Start by opening a
              project folder.
            </p>
            <OpenFolderButton />
          </EmptyState>
        )
      ) : (
        <ul className="divide-y divide-zinc-200 rounded-sm border border-zinc-200 bg-white dark:divide-zinc-800 dark:border-zinc-800 dark:bg-zinc-900">
          {items.map((item) => (
            <li key={item.id} data-attention-item={item.id} className="group flex items-center">
              <button type="button" onClick={() => onOpen(item)} className="flex min-w-0 flex-1 items-start gap-3 px-3 py-2 text-left">
                <span
                  className={`font-annotation mt-0.5 shrink-0 rounded-sm px-1.5 py-0.5 text-2xs tracking-widest uppercase ${badges[item.kind]}`}
                >
                  {item.kind}
                </span>
                <span className="min-w-0 flex-1">
                  <span className="flex items-baseline gap-2">
                    <Name className="truncate font-medium">{item.branch}</Name>
                    {item.task_ref ? <span className="text-signal-text">{item.task_ref}</span> : null}
                    <span className="font-annotation text-2xs tracking-widest text-zinc-500 uppercase">
                      <Name>{item.project_name}</Name>
                    </span>
                  </span>
                  {item.message ? (
                    <span className="block truncate text-zinc-600 dark:text-zinc-400">{shortMessage(item.message)}</span>
                  ) : null}
                </span>
                <span className="shrink-0 text-[12px] text-zinc-500">{relativeAge(item.created_at, now)}</span>
              </button>
              <button
                type="button"
                aria-label="Dismiss"
                onClick={() => void useAttentionStore.getState().resolve(item.id).catch(() => {})}
                className="invisible mr-2 rounded-sm px-1.5 text-quiet group-focus-within:visible group-hover:visible hover:text-zinc-900 dark:hover:text-zinc-100"
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
