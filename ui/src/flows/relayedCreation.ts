// Another agent session asks, through the core, for a workspace with an agent of its own. The
// request is answered exactly once, with the new workspace or with one text the agent can read;
// the user's view does not move.

import { mcp_respond, type FrontendRequest, type JsonValue, type Workspace } from '../bridge';
import { refKind } from '../lib/board';
import { checkRelayedCreation, type RelayedCreation } from '../lib/relay';
import { defaultAgent } from '../lib/settings';
import { boardStore, milestonePrompt, setTaskStatus, taskPrompt } from '../stores/board';
import { runWsCreate } from '../stores/creations';
import { projectsStore } from '../stores/projects';
import { sessionsStore } from '../stores/sessions';
import { settingsStore } from '../stores/settings';
import { toast } from '../stores/toasts';

const connected = () => boardStore.getState().status?.connected === true;

async function relayedPrompt(creation: RelayedCreation): Promise<string> {
  if (creation.prompt !== null) return creation.prompt;
  const ref = creation.ref!;
  if (!connected()) throw new Error(`Vantorel is not connected in Tavrick: pass the prompt yourself instead of ref ${ref}`);
  return refKind(ref) === 'milestone' ? milestonePrompt(ref) : taskPrompt(ref);
}

// The board shows that an agent took the item; none of this may change the answer.
async function markTaskStarted(ref: string, site: string, branch: string, creation: RelayedCreation): Promise<void> {
  if (!connected()) return;
  try {
    if (refKind(ref) === 'task') await setTaskStatus(ref, 'in_progress');
    const board = boardStore.getState();
    await board.postBoardComment(
      ref,
      `Started from Vantorel Tavrick by another agent session: workspace \`${site}\` on branch \`${branch}\`.`,
    );
    const key = creation.project.vantorel_project_key;
    if (key) await board.refreshBoard(key);
  } catch {
    // The workspace and the agent are there; the board catches up at its next refresh.
  }
}

async function createRelayedWorkspace(request: FrontendRequest): Promise<JsonValue> {
  const creation = checkRelayedCreation(request.params, projectsStore.getState().projects, boardStore.getState().boards);
  const prompt = await relayedPrompt(creation);
  const agent = creation.agent ?? defaultAgent(settingsStore.getState().values);

  const made: Workspace = await runWsCreate(creation.project.id, { branch: creation.branch });
  const tab = await sessionsStore.getState().startAgent(made, {
    agent,
    initialPrompt: prompt,
    parentSessionId: request.session_id,
  });
  if (creation.ref !== null) await markTaskStarted(creation.ref, made.site, made.branch, creation);
  toast(`${creation.project.name}: workspace ${made.site} started`, 'Asked by another agent session');

  const { project } = creation;
  return {
    workspace_id: made.id,
    site: made.site,
    branch: made.branch,
    path: made.path,
    session_id: tab.id,
    project: { id: project.id, key: project.vantorel_project_key, name: project.name },
    started: 'in the background; the session shows in the sidebar of that project',
  };
}

function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return JSON.stringify(error) ?? String(error);
}

export async function handleRelayedRequest(request: FrontendRequest): Promise<void> {
  try {
    if (request.method !== 'create_workspace') throw new Error(`unknown tool \`${request.method}\``);
    const result = await createRelayedWorkspace(request);
    await mcp_respond(request.id, { result });
  } catch (error) {
    await mcp_respond(request.id, { error: failureText(error) }).catch(() => {});
  }
}
