// Links to board items and starting work on them: a link goes to the item's workspace (and one
// of its tabs), or offers to create it; a start makes the workspace, marks the task and hands
// the agent its prompt.

import { errorDetail, type Project, type Workspace } from '../bridge';
import { boardKeyOf, milestoneBranch, taskBranch, taskWorkspace, type MilestoneSummary, type TaskSummary } from '../lib/board';
import type { StartChoices } from '../lib/creation';
import { deepLinkTarget, type DeepLinkAction, type DeepLinkTab, type DeepLinkTarget } from '../lib/deepLinks';
import { workspaceLabel } from '../lib/projects';
import { defaultAgent } from '../lib/settings';
import { boardStore, milestoneContext, milestonePrompt, setTaskStatus, taskPrompt } from '../stores/board';
import { useConfirmStore } from '../stores/confirm';
import { useNewWorkspaceDialog } from '../stores/dialogs';
import { projectsStore } from '../stores/projects';
import { sessionsStore } from '../stores/sessions';
import { settingsStore } from '../stores/settings';
import { toast, toastError } from '../stores/toasts';
import { projectsReady } from './addProjects';

type BoardItem = { kind: 'task'; task: TaskSummary } | { kind: 'milestone'; milestone: MilestoneSummary & { project?: string } };

// Fails with the projects' own load error, which the caller shows as "Cannot open link".
async function loadedProjects(): Promise<void> {
  await projectsReady();
  const s = projectsStore.getState();
  if (!s.loaded && s.loadFailed) throw new Error(s.loadError ?? 'The projects could not be loaded');
}

const connected = () => boardStore.getState().status?.connected === true;

async function findItem(target: DeepLinkTarget, project: Project | undefined): Promise<BoardItem | null> {
  const key = project?.vantorel_project_key;
  if (key && !boardStore.getState().boards[key]?.loadedAt) await boardStore.getState().refreshBoard(key).catch(() => {});
  const boards = Object.values(boardStore.getState().boards);
  if (target.kind === 'milestone') {
    const found = boards.flatMap((b) => b.milestones).find((m) => m.id === target.ref);
    const milestone = found ?? (await milestoneContext(target.ref).catch(() => null));
    return milestone ? { kind: 'milestone', milestone } : null;
  }
  const found = boards.flatMap((b) => b.tasks).find((t) => t.ref === target.ref);
  const task = found ?? (await boardStore.getState().loadDetails(target.ref).catch(() => null))?.summary;
  return task ? { kind: 'task', task } : null;
}

export async function openDeepLink(action: DeepLinkAction): Promise<void> {
  const target = deepLinkTarget(action);
  if (!target) return;
  await loadedProjects();
  const { projects, workspaces, selectedId } = projectsStore.getState();
  const all = Object.values(workspaces).flat();
  const existing = taskWorkspace(all, target.ref);
  if (existing) {
    projectsStore.getState().select(existing.id);
    await openTargetTab(existing, target);
    return;
  }

  const key = boardKeyOf(target.ref);
  const linked = projects.find((p) => p.vantorel_project_key === key);
  const signedIn = connected();
  const item = signedIn ? await findItem(target, linked) : null;
  const named = item?.kind === 'task' ? item.task.project : item?.kind === 'milestone' ? item.milestone.project : '';
  const selectedProject = all.find((w) => w.id === selectedId)?.project_id;
  const project =
    linked ??
    (named ? projects.find((p) => p.name.toLowerCase() === named.toLowerCase()) : undefined) ??
    projects.find((p) => p.id === selectedProject) ??
    projects[0];
  if (!project) {
    toast(`No project for ${target.ref}`, 'Add the project folder first.');
    return;
  }
  if (!linked) {
    toast(
      `No project linked to ${key}`,
      `Set the Vantorel project of ${project.name} in its settings so that ${key} links land there directly.`,
    );
  }
  if (!item) {
    if (signedIn) toast(`${target.ref} not found in Vantorel`, 'A plain workspace is offered instead.');
    useNewWorkspaceDialog.getState().show(project.id, { branch: `feat/${target.ref.toLowerCase()}`, openAgent: true });
    return;
  }
  if (item.kind === 'milestone') startMilestoneInNewWorkspace(item.milestone, project);
  else startTaskInNewWorkspace(item.task, project);
}

// A link may come from any web page, so a link that would run a project command asks first.
const confirmRun = (name: string, command: string, workspace: Workspace) =>
  useConfirmStore.getState().ask({
    title: `Run ${name} in ${workspaceLabel(workspace)}?`,
    message: command,
    confirmLabel: 'Run',
  });

async function openTargetTab(workspace: Workspace, target: DeepLinkTarget): Promise<void> {
  const sessions = sessionsStore.getState();
  const tabs = await sessions.load(workspace.id);
  const tab: DeepLinkTab = target.tab ?? { kind: 'agent' };
  let command: { name: string; command: string } | undefined;
  if (tab.kind === 'command') {
    const commands = await projectsStore.getState().loadCommands(workspace.project_id);
    command = commands.find((c) => c.name === tab.name);
    if (!command) {
      toast(`Unknown command "${tab.name}"`, 'Not found in the .vantorel file of the project');
      return;
    }
  }
  const found = tabs.find((t) => t.kind === tab.kind && (tab.kind !== 'command' || t.command === command?.command));
  if (found) {
    if (target.run && found.id in sessionsStore.getState().exited) {
      if (command && !(await confirmRun(command.name, command.command, workspace))) return;
      sessions.restart(found.id);
    }
    sessions.activate(found.id);
    sessions.requestFocus(found.id);
    return;
  }
  if (command && !(await confirmRun(command.name, command.command, workspace))) return;
  const options = tab.kind === 'agent' ? { agent: defaultAgent(settingsStore.getState().values) } : {};
  const record = await sessions.open(workspace.id, tab.kind, workspace.path, command?.command ?? null, options);
  sessions.requestFocus(record.id);
}

const startedComment = (workspace: Workspace) =>
  `Started from Vantorel Tavrick: workspace \`${workspace.site}\` on branch \`${workspace.branch}\`.`;

async function startAgentWith(workspace: Workspace, start: StartChoices, prompt: (ref: string) => Promise<string>, ref: string) {
  const initialPrompt = await prompt(ref);
  await sessionsStore.getState().startAgent(workspace, { agent: start.agent, initialPrompt });
}

export function startTaskInNewWorkspace(task: Pick<TaskSummary, 'ref' | 'title'>, project: Project): void {
  useNewWorkspaceDialog.getState().show(project.id, {
    branch: taskBranch(task),
    openAgent: false,
    task: { ref: task.ref, title: task.title },
    async onReady(workspace, start) {
      try {
        if (start.markInProgress) {
          await setTaskStatus(task.ref, 'in_progress');
          await boardStore.getState().postBoardComment(task.ref, startedComment(workspace));
        }
        if (start.openAgent) await startAgentWith(workspace, start, taskPrompt, task.ref);
        if (start.markInProgress) {
          await boardStore.getState().loadDetails(task.ref, true);
          await boardStore.getState().refreshBoard(boardKeyOf(task.ref));
        }
      } catch (error) {
        toastError(`Cannot start ${task.ref}`, errorDetail(error));
      }
    },
  });
}

function startMilestoneInNewWorkspace(milestone: Pick<MilestoneSummary, 'id' | 'name'>, project: Project): void {
  useNewWorkspaceDialog.getState().show(project.id, {
    branch: milestoneBranch(milestone),
    openAgent: false,
    task: { ref: milestone.id, title: milestone.name, kind: 'milestone' },
    async onReady(workspace, start) {
      try {
        await boardStore.getState().postBoardComment(milestone.id, startedComment(workspace));
        if (start.openAgent) await startAgentWith(workspace, start, milestonePrompt, milestone.id);
        const key = project.vantorel_project_key;
        if (key) await boardStore.getState().refreshBoard(key);
      } catch (error) {
        toastError(`Cannot start ${milestone.id}`, errorDetail(error));
      }
    },
  });
}
