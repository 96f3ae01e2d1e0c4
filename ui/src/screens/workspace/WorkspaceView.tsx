import { lazy, Suspense, useEffect, useMemo, type ReactNode } from 'react';
import { useShallow } from 'zustand/react/shallow';
import type { MergeState, Project, Session, Workspace } from '../../bridge';
import { errorToast } from '../../stores/toasts';
import { closeTab } from '../../flows/closeTab';
import { buttonSecondary } from '../../components/dialogParts';
import { MergeBanner } from '../../components/MergeBanner';
import { NotepadEditor } from '../../components/NotepadEditor';
import { PageHeader, type HeaderState } from '../../components/PageHeader';
import { TerminalPanel } from '../chunks';
import { isTerminalKind, launchCommand, launchOptions, tabTitles } from '../../lib/launch';
import { notepadLabel } from '../../lib/notepad';
import { workspaceLabel } from '../../lib/projects';
import { agentTitlesEnabled, defaultAgent, resolveTheme, terminalColors, terminalPrefs } from '../../lib/settings';
import { useMergeStore } from '../../stores/merge';
import { notepadsOf, useNotepadsStore } from '../../stores/notepads';
import { useProjectsStore } from '../../stores/projects';
import { selectedWorkspace } from '../../stores/projectsSelectors';
import { useSessionsStore } from '../../stores/sessions';
import { activeTab, exitCodeOf, overviewShown, restartCount, tabsOf } from '../../stores/sessionsSelectors';
import { useSettingsStore } from '../../stores/settings';
import { useSystemDark } from './useSystemDark';
import { TabBar } from './TabBar';
import { WorkspaceHeaderActions } from './WorkspaceHeaderActions';
import { WorkspaceOverview } from './overview/WorkspaceOverview';

const loadFailed = errorToast('Cannot load sessions');

// The diff panel and its highlighter load with the first diff tab shown, not with the page.
const DiffPanel = lazy(() => import('./diff/DiffPanel'));

function useWorkspaceLoading(workspace: Workspace | null, merge: MergeState | null) {
  const id = workspace?.id;
  const path = workspace?.path;
  const projectId = workspace?.project_id;
  useEffect(() => {
    if (workspace) void useMergeStore.getState().load(workspace).catch(() => {});
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, path, workspace?.dirty, workspace?.ahead]);
  useEffect(() => {
    if (id !== undefined) useSessionsStore.getState().load(id).catch(loadFailed);
  }, [id]);
  useEffect(() => {
    if (projectId !== undefined) void useNotepadsStore.getState().ensure(projectId);
  }, [projectId]);
  const merging = merge !== null;
  useEffect(() => {
    if (!merging || !workspace) return;
    return useMergeStore.getState().watch(workspace);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [merging, id, path]);
}

function headerState(workspace: Workspace, merge: MergeState | null): HeaderState[] {
  const state: HeaderState[] = [];
  if (workspace.name) state.push({ label: workspace.branch });
  if (workspace.is_main) state.push({ label: 'project root, not a worktree' });
  if (merge) state.push({ label: `merging ${merge.source}`, tone: 'amber' });
  if (workspace.stale) state.push({ label: 'stale', tone: 'amber' });
  if (workspace.dirty) state.push({ label: 'uncommitted', tone: 'amber' });
  if (workspace.ahead > 0) state.push({ label: `+${workspace.ahead} on ${workspace.base ?? ''}`, tone: 'green' });
  return state;
}

function WorkspaceHeader({ workspace, merge }: { workspace: Workspace; merge: MergeState | null }) {
  const project = useProjectsStore((s) => s.projects.find((p: Project) => p.id === workspace.project_id));
  return (
    <PageHeader
      reference={workspace.task_ref ?? undefined}
      project={project?.name ?? ''}
      title={workspaceLabel(workspace)}
      state={headerState(workspace, merge)}
      actions={<WorkspaceHeaderActions workspace={workspace} />}
    />
  );
}

// Later work fills the overview and the diff panel; until then they say what they are.
function Placeholder({ children }: { children: ReactNode }) {
  return <div className="flex h-full items-center justify-center text-quiet">{children}</div>;
}

function TerminalFrame({ workspace, tab }: { workspace: Workspace; tab: Session }) {
  const values = useSettingsStore((s) => s.values);
  const companions = useSettingsStore(
    useShallow((s) => ({ hookCommand: s.hookCommand, wsCommand: s.wsCommand, mcpServer: s.mcpServer })),
  );
  const dark = useSystemDark();
  const exitCode = useSessionsStore((s) => exitCodeOf(s, tab.id));
  const restarts = useSessionsStore((s) => restartCount(s, tab.id));
  const launch = useMemo(
    () =>
      isTerminalKind(tab.kind)
        ? launchCommand(tab, workspace, launchOptions(values, companions, dark, tab.initial_prompt))
        : null,
    [tab, workspace, values, companions, dark],
  );
  const background = terminalColors(resolveTheme(terminalPrefs(values).theme, dark)).background;

  return (
    // No overflow clip here: a rounded clip around the emulator's WebGL canvas makes the
    // compositor mask the canvas at every frame, which triples a keystroke's time where GL is
    // drawn in software. The panel clips itself, square, inside the padding.
    <div
      style={{ background }}
      className="relative min-h-0 flex-1 rounded-b-md border border-t-0 border-zinc-200 p-1.5 dark:border-zinc-800"
    >
      {launch ? (
        <Suspense fallback={null}>
        <TerminalPanel
          key={`${tab.id}:${restarts}`}
          session={{ id: String(tab.id), ...launch }}
          onSpawned={() => {
            const store = useSessionsStore.getState();
            store.markRunning(tab.id);
            if (tab.initial_prompt) store.consumePrompt(tab.id);
          }}
        />
        </Suspense>
      ) : null}
      {exitCode !== undefined ? (
        <div className="absolute inset-x-0 bottom-0 flex items-center gap-3 rounded-b-md border-t border-zinc-200 bg-white/95 px-4 py-2 text-[13px] dark:border-zinc-700 dark:bg-zinc-900/95">
          <span className="flex-1 text-zinc-600 dark:text-zinc-300">Process exited · code {exitCode ?? '?'}</span>
          <button type="button" className={buttonSecondary} onClick={() => useSessionsStore.getState().restart(tab.id)}>
            Restart
          </button>
          <button type="button" className={buttonSecondary} onClick={() => void closeTab(tab.id)}>
            Close tab
          </button>
        </div>
      ) : null}
    </div>
  );
}

export function WorkspaceView({ empty }: { empty: ReactNode }) {
  const workspace = useProjectsStore(selectedWorkspace);
  const id = workspace?.id ?? -1;
  const tabs = useSessionsStore((s) => tabsOf(s, id));
  const activeId = useSessionsStore((s) => s.activeByWorkspace[id]);
  const active = useSessionsStore((s) => activeTab(s, id));
  const showOverview = useSessionsStore((s) => overviewShown(s, id));
  const merge = useMergeStore((s) => s.byWorkspace[id] ?? null);
  const agentTitles = useSettingsStore((s) => agentTitlesEnabled(s.values));
  const agent = useSettingsStore((s) => defaultAgent(s.values));
  const notepads = useNotepadsStore((s) => notepadsOf(s, workspace?.project_id ?? -1));
  useWorkspaceLoading(workspace, merge);

  const titles = useMemo(() => {
    const labels = new Map(notepads.map((n) => [n.id, notepadLabel(n)]));
    return tabTitles(tabs, {
      agentTitles,
      defaultAgent: agent,
      notepadTitle: (nid) => labels.get(nid),
    });
  }, [tabs, agentTitles, agent, notepads]);

  if (!workspace) return <>{empty}</>;

  // The content takes the keyboard back when a dialog closes and what opened it is gone; a
  // terminal takes it itself.
  let content: ReactNode;
  let takesFocus = true;
  if (showOverview || !active) content = <WorkspaceOverview key={workspace.id} workspace={workspace} />;
  else if (active.kind === 'diff')
    content = (
      <Suspense fallback={<Placeholder>loading…</Placeholder>}>
        <DiffPanel key={workspace.id} workspace={workspace} />
      </Suspense>
    );
  else if (active.kind === 'notepad')
    content = <NotepadEditor key={active.id} workspace={workspace} session={active} />;
  else {
    content = <TerminalFrame workspace={workspace} tab={active} />;
    takesFocus = false;
  }

  return (
    <div data-workspace-id={workspace.id} className="flex h-full flex-col gap-3">
      <WorkspaceHeader workspace={workspace} merge={merge} />
      {merge ? <MergeBanner workspace={workspace} state={merge} /> : null}
      <div className="flex min-h-0 flex-1 flex-col px-4 pb-4">
        <TabBar workspace={workspace} tabs={tabs} titles={titles} activeId={activeId} overviewShown={showOverview} />
        <div data-tab-content tabIndex={takesFocus ? -1 : undefined} className="flex min-h-0 flex-1 flex-col outline-none">
          {content}
        </div>
      </div>
    </div>
  );
}
