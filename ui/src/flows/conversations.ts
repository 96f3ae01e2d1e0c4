// Bringing an agent's past conversation back: into the workspace that is on its branch, or into a
// new workspace made for that branch.

import { agent_session_relocate, type AgentName, type Project, type ProjectSession, type Workspace } from '../bridge';
import { creationsStore } from '../stores/creations';
import { projectsStore } from '../stores/projects';
import { sessionsStore } from '../stores/sessions';

async function moveAndResume(conversation: ProjectSession, agent: AgentName, workspace: Workspace): Promise<void> {
  await agent_session_relocate(agent, conversation.uuid, conversation.cwd, workspace.path);
  await sessionsStore.getState().resume(workspace.id, workspace.path, conversation.uuid, agent);
}

// Settles once the conversation is back, or, when a workspace had to be made for it, once that
// creation has ended (its card shows a failure).
export async function restoreConversation(project: Project, conversation: ProjectSession, agent: AgentName): Promise<void> {
  const branch = conversation.git_branch;
  if (!branch) throw new Error('The conversation does not record its branch');
  const live = (projectsStore.getState().workspaces[project.id] ?? []).find(
    (w) => !w.is_main && !w.stale && w.branch === branch,
  );
  if (live) {
    await moveAndResume(conversation, agent, live);
    projectsStore.getState().select(live.id);
    return;
  }
  await creationsStore.getState().start({
    project,
    options: { branch },
    preset: { branch, onReady: (workspace) => moveAndResume(conversation, agent, workspace) },
    start: { markInProgress: false, openAgent: false, agent, prompt: null },
    openAgent: false,
  });
}
