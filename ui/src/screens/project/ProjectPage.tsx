import { useEffect, useMemo, useRef, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import type { Project, ProjectSession, Workspace } from '../../bridge';
import { errorToast } from '../../stores/toasts';
import { ConversationRow } from '../../components/ConversationRow';
import { EmptyState } from '../../components/EmptyState';
import { createNotepadTab, deleteNotepad } from '../../flows/notepads';
import { restoreConversation } from '../../flows/conversations';
import { PageHeader } from '../../components/PageHeader';
import { PageSection } from '../../components/PageSection';
import { useNow } from '../../components/useNow';
import { relativeAge } from '../../lib/age';
import { conversationRow } from '../../lib/conversations';
import { lineCount, notepadLabel } from '../../lib/notepad';
import { defaultAgent } from '../../lib/settings';
import { useNotepadsStore } from '../../stores/notepads';
import { useProjectsStore } from '../../stores/projects';
import { useSessionsStore } from '../../stores/sessions';
import { useSettingsStore } from '../../stores/settings';
import { Name } from '../../components/Name';

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
const box = 'rounded-sm border border-zinc-200 dark:border-zinc-800';
const textButton = 'text-[12px] text-zinc-500 hover:text-zinc-900 dark:hover:text-zinc-100';

export function ProjectPage({ project, workspaces }: { project: Project; workspaces: Workspace[] }) {
  const main = workspaces.find((w) => w.is_main) ?? null;
  const worktrees = workspaces.filter((w) => !w.is_main).length;
  return (
    <div data-project-page={project.id} className="flex h-full flex-col">
      <PageHeader project={project.name} title={project.path} state={[{ label: plural(worktrees, 'workspace') }]} />
      <div className="min-h-0 flex-1 overflow-y-auto px-6 pb-6 @container">
        <div className="grid max-w-[1152px] grid-cols-1 gap-6 @3xl:grid-cols-[3fr_2fr]">
          <ProjectConversations project={project} workspaces={workspaces} main={main} />
          {main ? <ProjectNotepads workspace={main} /> : null}
        </div>
      </div>
    </div>
  );
}

function ProjectConversations({ project, workspaces, main }: { project: Project; workspaces: Workspace[]; main: Workspace | null }) {
  const [list, setList] = useState<ProjectSession[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [reloads, setReloads] = useState(0);
  const latest = useRef(0);
  const openUuids = useSessionsStore(
    useShallow((s) =>
      Object.values(s.byWorkspace)
        .flat()
        .filter((t) => t.kind === 'agent' && t.claude_session_uuid)
        .map((t) => t.claude_session_uuid!),
    ),
  );
  const open = useMemo(() => new Set(openUuids), [openUuids]);

  useEffect(() => {
    const request = ++latest.current;
    setLoading(true);
    useProjectsStore.getState().loadConversations(project).then(
      (sessions) => {
        if (request !== latest.current) return;
        setList(sessions);
        setLoading(false);
      },
      (error) => {
        if (request !== latest.current) return;
        setList([]);
        setLoading(false);
        errorToast('Cannot list the conversations')(error);
      },
    );
    return () => {
      latest.current++;
    };
  }, [project.path, workspaces.length, reloads]);

  const resume = async (workspace: Workspace, c: ProjectSession) => {
    try {
      await useSessionsStore.getState().resume(workspace.id, workspace.path, c.uuid, c.agent);
      useProjectsStore.getState().select(workspace.id);
    } catch (error) {
      errorToast('Cannot resume the conversation')(error);
    }
  };

  const restore = (c: ProjectSession) =>
    void restoreConversation(project, c, c.agent)
      .catch(errorToast('Cannot restore the conversation'))
      .finally(() => setReloads((n) => n + 1));

  return (
    <PageSection
      title={list ? `Conversations · ${list.length}` : 'Conversations'}
      aside={
        <>
          <button type="button" aria-label="Reload" className={`${textButton} ${loading ? 'animate-pulse' : ''}`} onClick={() => setReloads((n) => n + 1)}>
            ↻
          </button>
          {main ? (
            <button
              type="button"
              className={textButton}
              onClick={() =>
                void useSessionsStore
                  .getState()
                  .open(main.id, 'agent', main.path, null, { agent: defaultAgent(useSettingsStore.getState().values) })
                  .then(() => useProjectsStore.getState().select(main.id), errorToast('Cannot open the tab'))
              }
            >
              + New
            </button>
          ) : null}
        </>
      }
    >
      {list === null ? (
        <p className={`${box} px-3 py-2 text-zinc-500`}>Loading…</p>
      ) : list.length === 0 ? (
        <EmptyState label="No conversation yet">
          Conversations the agents hold in this project and its workspaces show up here, ready to resume.
        </EmptyState>
      ) : (
        <ul className={`${box} divide-y divide-zinc-200 dark:divide-zinc-800`}>
          {list.map((c) => {
            const row = conversationRow(c, workspaces, open);
            return (
              <li key={`${c.agent}:${c.uuid}`}>
                <ConversationRow
                  session={c}
                  where={row.where}
                  isOpen={row.isOpen}
                  action={row.action}
                  disabled={row.disabled}
                  onClick={
                    row.action === 'restore' ? () => restore(c) : row.workspace ? () => void resume(row.workspace!, c) : undefined
                  }
                />
              </li>
            );
          })}
        </ul>
      )}
    </PageSection>
  );
}

function ProjectNotepads({ workspace }: { workspace: Workspace }) {
  const notepads = useNotepadsStore((s) => s.byProject[workspace.project_id]);
  const openIds = useSessionsStore(
    useShallow((s) => (s.byWorkspace[workspace.id] ?? []).filter((t) => t.kind === 'notepad').map((t) => t.notepad_id)),
  );
  const now = useNow(30_000);
  useEffect(() => void useNotepadsStore.getState().ensure(workspace.project_id), [workspace.project_id]);
  const reveal = () => useProjectsStore.getState().select(workspace.id);

  return (
    <PageSection
      title={notepads ? `Notepads · ${notepads.length}` : 'Notepads'}
      aside={
        <button type="button" className={textButton} onClick={() => void createNotepadTab(workspace).then(reveal)}>
          + New
        </button>
      }
    >
      {!notepads ? (
        <p className={`${box} px-3 py-2 text-zinc-500`}>Loading…</p>
      ) : notepads.length === 0 ? (
        <EmptyState label="No notepad yet">Keep shell output or reminders here; they stay with the project.</EmptyState>
      ) : (
        <ul className={`${box} divide-y divide-zinc-200 dark:divide-zinc-800`}>
          {notepads.map((n) => {
            const title = notepadLabel(n);
            const isOpen = openIds.includes(n.id);
            const preview = [...n.body.slice(0, 400).replace(/\s+/g, ' ').trim()].slice(0, 80).join('');
            return (
              <li key={n.id} className="group flex items-center">
                <button
                  type="button"
                  className="min-w-0 flex-1 px-3 py-2 text-left"
                  onClick={() =>
                    void useSessionsStore
                      .getState()
                      .openNotepad(workspace.id, workspace.path, n.id)
                      .then(reveal, errorToast('Cannot open the notepad'))
                  }
                >
                  <span className="flex items-center gap-2">
                    <Name className="truncate font-medium">{title}</Name>
                    {isOpen ? (
                      <span className="rounded-xs bg-signal/10 px-1 font-annotation text-2xs text-signal-text uppercase">open</span>
                    ) : null}
                    <span className="ml-auto hidden text-[12px] text-zinc-500 group-hover:inline">
                      {isOpen ? 'show' : 'open'} →
                    </span>
                  </span>
                  {preview && preview !== title ? <span className="block truncate text-zinc-500">{preview}</span> : null}
                  <span className="block text-[12px] text-quiet">
                    {plural(lineCount(n.body), 'line')} · {relativeAge(n.updated_at, now)}
                  </span>
                </button>
                <button
                  type="button"
                  aria-label={`Delete ${title}`}
                  className={`${textButton} mr-3`}
                  onClick={() => void deleteNotepad(n.id)}
                >
                  delete
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </PageSection>
  );
}
