// The page's start-up, as an ordered list of steps run once when the root mounts; each step may
// hand back what undoes it at unmount. Steps of other areas take their places in this order:
//   the menu event, then the core events below (the relayed MCP requests and the update events
//   among them), deep links, page hide, the session in view, the first loads, the window-focus
//   handler, and the key-down listener (inside the shell) or its substitute (outside).

import {
  errorDetail,
  holdSubscription,
  inShell,
  installErrorReports,
  onAgentStatus,
  onAttentionChanged,
  onKeepAwake,
  onMcpRequest,
  onPtyExit,
  onUpdateAvailable,
  onUpdateProgress,
  onVantorelLoginFailed,
  type AgentStatus,
  type AgentStatusEvent,
} from '../bridge';
import { toastError } from '../stores/toasts';
import { installOpenedUrls } from '../flows/openedUrls';
import { installQuitFlow } from '../flows/quit';
import { handleRelayedRequest } from '../flows/relayedCreation';
import { attentionStore } from '../stores/attention';
import { boardStore } from '../stores/board';
import { keepAwakeStore } from '../stores/keepAwake';
import { projectsStore } from '../stores/projects';
import { flushPendingSaves } from '../flows/saver';
import { notepadsStore } from '../stores/notepads';
import { atBatchEnd, perFrame } from '../lib/eventBatch';
import { sessionIdOf } from '../lib/terminal';
import { prerequisitesStore } from '../stores/prerequisites';
import { sessionsStore } from '../stores/sessions';
import { updaterStore } from '../stores/updater';
import { wiringSteps } from './pageWiring';
import { settingsStore } from '../stores/settings';

type Undo = () => void;

interface StartupStep {
  name: string;
  shellOnly: boolean;
  run(): Undo | void;
}

// The quit flow bounds this wait itself. Once the open editors' text is in, the notepads whose
// editor went away with its text refused are tried again: the page still holds that text.
async function flushPendingWork(): Promise<void> {
  await flushPendingSaves();
  await notepadsStore.getState().saveRefused();
}

// A waiting agent has just written the attention item that says why (a permission or a
// question); its tab and workspace show the new status together with the list that holds that
// item, in the turn that applies the list, so a permission request is never drawn as a question
// first. A newer event for the session while the list loads wins over the held one, and a newer
// one for the workspace over its workspace status.
function agentStatusEvents(): (e: AgentStatusEvent) => void {
  const held = new Map<number, AgentStatusEvent>();
  const latestFor = new Map<number, AgentStatusEvent>(); // by workspace
  // A batch's statuses are gathered and applied once it is through, one change per store.
  let tabs: AgentStatusEvent[] = [];
  let workspaces = new Map<number, AgentStatus>();
  const applyGathered = () => {
    const [sessionChanges, workspaceChanges] = [tabs, workspaces];
    tabs = [];
    workspaces = new Map();
    projectsStore.getState().setAgentStatuses(workspaceChanges);
    sessionsStore.getState().applyAgentStatuses(sessionChanges);
  };
  const apply = (e: AgentStatusEvent) => {
    if (latestFor.get(e.workspace_id) === e) workspaces.set(e.workspace_id, e.workspace_status);
    tabs.push(e);
    if (tabs.length === 1) atBatchEnd(applyGathered);
  };
  return (e) => {
    latestFor.set(e.workspace_id, e);
    if (e.status !== 'waiting') {
      held.delete(e.session_id);
      apply(e);
      return;
    }
    held.set(e.session_id, e);
    void attentionStore
      .getState()
      .loadInBatch(() => {
        if (held.get(e.session_id) !== e) return;
        held.delete(e.session_id);
        apply(e);
      })
      .catch(() => {});
  };
}

function coreEvents(): Undo {
  const held = [
    onPtyExit(({ id, exit_code }) => {
      const sessionId = sessionIdOf(id);
      if (sessionId !== null) sessionsStore.getState().markExited(sessionId, exit_code);
    }),
    onAgentStatus(perFrame(agentStatusEvents())),
    onKeepAwake(perFrame((status) => keepAwakeStore.getState().setStatus(status))),
    // Answered also while the sign-in screen shows: the asking agent waits for it.
    onMcpRequest((request) => void handleRelayedRequest(request)),
    onUpdateAvailable((info) => updaterStore.getState().found(info)),
    onUpdateProgress((progress) => updaterStore.getState().setProgress(progress)),
  ].map(holdSubscription);

  keepAwakeStore.getState().load();
  // Not caught: a failure surfaces as an unhandled rejection, which the error reports pick up.
  void attentionStore.getState().load();
  held.push(
    holdSubscription(
      onVantorelLoginFailed((error) => {
        boardStore.getState().loginFailed(error);
        toastError('Vantorel login failed', errorDetail(error));
      }),
    ),
    holdSubscription(onAttentionChanged(perFrame(() => void attentionStore.getState().loadInBatch()))),
  );
  return () => held.forEach((undo) => undo());
}

function firstLoads(): void {
  projectsStore
    .getState()
    .load()
    .catch((error) => toastError('Cannot load projects', errorDetail(error)));
  settingsStore
    .getState()
    .load()
    .catch(() => {});
  void prerequisitesStore.getState().check();
}

const startupSteps: StartupStep[] = [
  wiringSteps.menu,
  { name: 'core-events', shellOnly: true, run: coreEvents },
  { name: 'error-reports', shellOnly: true, run: installErrorReports },
  { name: 'quit-flow', shellOnly: true, run: () => holdSubscription(installQuitFlow(flushPendingWork)) },
  { name: 'deep-links', shellOnly: true, run: installOpenedUrls },
  wiringSteps.pageHide,
  wiringSteps.sessionInView,
  { name: 'first-loads', shellOnly: true, run: firstLoads },
  wiringSteps.focus,
  wiringSteps.keys,
];

export function runStartup(steps: StartupStep[] = startupSteps): Undo {
  const shell = inShell();
  const undo: Undo[] = [];
  for (const step of steps) {
    if (step.shellOnly && !shell) continue;
    const u = step.run();
    if (u) undo.push(u);
  }
  return () => undo.reverse().forEach((u) => u());
}
