import type { Workspace } from '../../../bridge';
import { PageSection } from '../../../components/PageSection';
import { changesLine, listedCommits, type OverviewChanges } from '../../../lib/overview';
import { useSessionsStore } from '../../../stores/sessions';
import { errorToast } from '../../../stores/toasts';
import { listBox, textButton } from './styles';
import { Name } from '../../../components/Name';

const openFailed = errorToast('Cannot open tab');

export function ChangesCard({ workspace, changes }: { workspace: Workspace; changes: OverviewChanges | null }) {
  const openDiff = () => void useSessionsStore.getState().openDiff(workspace.id, workspace.path).catch(openFailed);
  const commits = changes ? listedCommits(changes.commits) : null;
  return (
    <PageSection title="Changes">
      <div data-changes className={listBox}>
        {!changes || !commits ? (
          <p className="px-3 py-2 text-zinc-500">Loading…</p>
        ) : (
          <>
            <div className="flex items-center gap-2 px-3 py-2">
              <span data-changes-line className="min-w-0 flex-1 truncate">
                {changesLine(workspace, changes)}
              </span>
              <button type="button" className={`${textButton} shrink-0`} onClick={openDiff}>
                Open diff →
              </button>
            </div>
            {commits.shown.length > 0 ? (
              <ul className="border-t border-zinc-200 py-1 dark:border-zinc-800">
                {commits.shown.map((c) => (
                  <li key={c.sha} className="flex items-baseline gap-2 px-3 py-0.5 text-[12px]">
                    <span className="shrink-0 font-mono text-zinc-500 dark:text-zinc-400">{c.sha.slice(0, 7)}</span>
                    <Name className="min-w-0 flex-1 truncate">{c.subject}</Name>
                    <span className="shrink-0 text-quiet">{c.age}</span>
                  </li>
                ))}
                {commits.more > 0 ? (
                  <li className="px-3 py-0.5 text-[12px] text-zinc-500 dark:text-zinc-400">+{commits.more} more</li>
                ) : null}
              </ul>
            ) : null}
          </>
        )}
      </div>
    </PageSection>
  );
}
