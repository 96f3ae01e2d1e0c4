import type { ReactNode } from 'react';
import type { GitState, Workspace } from '../../../bridge';
import { Tooltip } from '../../../components/Tooltip';
import { copyPath, preview, revealInFinder } from '../../../flows/workspaceActions';
import { agentStatusView, upstreamText, type StatusDot } from '../../../lib/overview';
import { previewUrls, urlLabel } from '../../../lib/workspaceActions';
import { useKeepAwakeStore } from '../../../stores/keepAwake';
import { useSessionsStore } from '../../../stores/sessions';
import { workspacesState } from '../../../stores/sessionsSelectors';
import { Name } from '../../../components/Name';

const label = 'font-annotation text-2xs tracking-widest text-zinc-500 uppercase dark:text-zinc-400';
const smallButton =
  'shrink-0 rounded-xs border border-zinc-200 px-1.5 text-[12px] text-zinc-600 hover:bg-zinc-100 hover:text-zinc-900 dark:border-zinc-700 dark:text-zinc-300 dark:hover:bg-zinc-800 dark:hover:text-zinc-100';

const dots: Record<StatusDot, string> = {
  grey: 'bg-zinc-400 dark:bg-zinc-500',
  accent: 'bg-signal',
  amber: 'bg-amber-500',
  green: 'bg-green-600 dark:bg-green-500',
};

// Attention items stay out of the roll-up here: only "working but silent" matters to the field.
const noItems: never[] = [];

function Field({ name, children }: { name: string; children: ReactNode }) {
  return (
    <div className="flex min-w-0 items-baseline gap-2" data-field={name}>
      <dt className={label}>{name}</dt>
      <dd className="flex min-w-0 flex-wrap items-baseline gap-x-3 gap-y-1">{children}</dd>
    </div>
  );
}

function AgentField({ workspace }: { workspace: Workspace }) {
  const quiet = useKeepAwakeStore((s) => s.quiet);
  const rolled = useSessionsStore((s) => workspacesState(s, [workspace.id], noItems, quiet));
  const view = agentStatusView(workspace.agent_status, rolled === 'quiet');
  return (
    <Field name="Agent">
      <span className="flex items-center gap-1.5">
        <span
          aria-hidden
          className={`inline-block size-2 rounded-full ${dots[view.dot]} ${view.pulse ? 'motion-safe:animate-pulse' : ''}`}
        />
        {view.text}
      </span>
    </Field>
  );
}

export function WorkspaceInfoCard({ workspace, git }: { workspace: Workspace; git: GitState | null }) {
  const links = previewUrls(workspace);
  return (
    <div data-info-card className="rounded-sm border border-zinc-200 bg-white px-4 py-3 dark:border-zinc-800 dark:bg-zinc-900">
      <div className="flex min-w-0 items-center gap-2">
        <span className={label}>Path</span>
        <Tooltip label={workspace.path}>
          <span data-path className="min-w-0 flex-1 truncate font-mono text-[12px] select-text">
            <Name>{workspace.path}</Name>
          </span>
        </Tooltip>
        <button type="button" className={smallButton} onClick={() => void copyPath(workspace)}>
          copy
        </button>
        <button type="button" className={smallButton} onClick={() => void revealInFinder(workspace)}>
          file manager
        </button>
      </div>
      <dl className="mt-3 flex flex-wrap gap-x-6 gap-y-2">
        {links.length > 0 ? (
          <Field name="Preview">
            {links.map((link) => (
              <button
                key={link.url}
                type="button"
                className="flex items-baseline gap-1 text-signal-text hover:underline"
                onClick={() => void preview(workspace, link.url)}
              >
                <Name>{urlLabel(link.url)}</Name> ↗
                {link.name ? <Name className={`${label} no-underline`}>{link.name}</Name> : null}
              </button>
            ))}
          </Field>
        ) : null}
        {workspace.db ? (
          <Field name="Database">
            <Name>{workspace.db}</Name>
          </Field>
        ) : null}
        {workspace.test_db ? (
          <Field name="Test database">
            <Name>{workspace.test_db}</Name>
          </Field>
        ) : null}
        {workspace.herd !== null ? <Field name="Herd">{workspace.herd ? 'site linked' : 'not linked'}</Field> : null}
        {workspace.is_main ? (
          <Field name="Branch">
            <Name>{workspace.branch}</Name>
          </Field>
        ) : (
          <Field name="Base">
            <Name>{workspace.base ?? ''}</Name>
          </Field>
        )}
        <Field name="Upstream">{upstreamText(git)}</Field>
        <AgentField workspace={workspace} />
      </dl>
    </div>
  );
}
