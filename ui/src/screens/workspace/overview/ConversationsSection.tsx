import { useMemo } from 'react';
import { useShallow } from 'zustand/react/shallow';
import type { AgentSession, Workspace } from '../../../bridge';
import { ConversationRow } from '../../../components/ConversationRow';
import { EmptyState } from '../../../components/EmptyState';
import { PageSection } from '../../../components/PageSection';
import { keyLabel } from '../../../lib/keys';
import { conversationBranch, resumeAgent } from '../../../lib/overview';
import { defaultAgent } from '../../../lib/settings';
import { useSessionsStore } from '../../../stores/sessions';
import { tabsOf } from '../../../stores/sessionsSelectors';
import { useSettingsStore } from '../../../stores/settings';
import { errorToast } from '../../../stores/toasts';
import { listBox, textButton } from './styles';


const resumeFailed = errorToast('Cannot resume the conversation');
const openFailed = errorToast('Cannot open agent');

export function ConversationsSection({
  workspace,
  conversations,
  loading,
  onRefresh,
}: {
  workspace: Workspace;
  conversations: AgentSession[] | null;
  loading: boolean;
  onRefresh(): void;
}) {
  const openUuids = useSessionsStore(
    useShallow((s) =>
      tabsOf(s, workspace.id)
        .filter((t) => t.kind === 'agent' && t.claude_session_uuid)
        .map((t) => t.claude_session_uuid!),
    ),
  );
  const open = useMemo(() => new Set(openUuids), [openUuids]);

  const startNew = () =>
    void useSessionsStore
      .getState()
      .open(workspace.id, 'agent', workspace.path, null, { agent: defaultAgent(useSettingsStore.getState().values) })
      .catch(openFailed);
  const resume = (c: AgentSession) =>
    void useSessionsStore
      .getState()
      .resume(workspace.id, workspace.path, c.uuid, resumeAgent(c.agent))
      .catch(resumeFailed);

  return (
    <PageSection
      title={conversations ? `Conversations · ${conversations.length}` : 'Conversations'}
      aside={
        <>
          <button
            type="button"
            aria-label="Reload"
            className={`${textButton} px-1 ${loading ? 'motion-safe:animate-pulse' : ''}`}
            onClick={onRefresh}
          >
            ↻
          </button>
          <button type="button" className={`${textButton} px-1`} onClick={startNew}>
            + New
          </button>
        </>
      }
    >
      {conversations === null ? (
        <p className={`${listBox} px-3 py-2 text-zinc-500`}>Loading…</p>
      ) : conversations.length === 0 ? (
        <EmptyState label="No conversation yet">
          Conversations the agents hold in this folder show up here, ready to resume. Press{' '}
          <kbd className="rounded-xs border border-zinc-300 px-1 font-mono text-[11px] dark:border-zinc-600">
            {keyLabel('new-agent-tab')}
          </kbd>{' '}
          to start one.
        </EmptyState>
      ) : (
        <ul className={`${listBox} divide-y divide-zinc-200 dark:divide-zinc-800`}>
          {conversations.map((c) => {
            const isOpen = open.has(c.uuid);
            return (
              <li key={`${c.agent}:${c.uuid}`} data-conversation={c.uuid}>
                <ConversationRow
                  session={c}
                  where={conversationBranch(c, workspace)}
                  isOpen={isOpen}
                  action={isOpen ? 'show' : 'resume'}
                  onClick={() => resume(c)}
                />
              </li>
            );
          })}
        </ul>
      )}
    </PageSection>
  );
}
