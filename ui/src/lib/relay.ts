// What another agent session may ask for when it relays `create_workspace`: the arguments are
// checked here, before anything is created, and every refusal is a text the agent can act on.

import type { JsonValue, Project } from '../bridge';
import { boardRefPattern, milestoneBranch, refKind, taskBranch, type BoardEntry } from './board';
import { validateBranch } from './branches';

type RelayedAgent = 'claude' | 'codex';

export interface RelayedCreation {
  project: Project;
  branch: string;
  ref: string | null;
  prompt: string | null;
  agent: RelayedAgent | null;
}

// A text argument counts only when it holds something besides white space.
function text(params: { [key: string]: JsonValue }, key: string): string | null {
  const value = params[key];
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
}

const projectLabel = (p: Project) => (p.vantorel_project_key ? `${p.name} (${p.vantorel_project_key})` : p.name);

function findProject(projects: Project[], wanted: string): Project | undefined {
  const lower = wanted.toLowerCase();
  return (
    projects.find((p) => p.vantorel_project_key?.toLowerCase() === lower) ??
    projects.find((p) => p.name.toLowerCase() === lower) ??
    projects.find((p) => p.path === wanted)
  );
}

function boardBranch(ref: string, board: BoardEntry | undefined): string {
  if (refKind(ref) === 'milestone') {
    const milestone = board?.milestones.find((m) => m.id === ref);
    if (milestone) return milestoneBranch(milestone);
  } else {
    const task = board?.tasks.find((t) => t.ref === ref);
    if (task) return taskBranch(task);
  }
  return `feat/${ref}`;
}

export function checkRelayedCreation(
  params: JsonValue,
  projects: Project[],
  boards: Record<string, BoardEntry>,
): RelayedCreation {
  const args = typeof params === 'object' && params !== null && !Array.isArray(params) ? params : {};
  const wanted = text(args, 'project');
  if (wanted === null) throw new Error('project is required: a Vantorel key or a project name, see whoami');
  const project = findProject(projects, wanted);
  if (!project) {
    throw new Error(`unknown project \`${wanted}\`; known projects: ${projects.map(projectLabel).join(', ')}`);
  }

  const ref = text(args, 'ref')?.toUpperCase() ?? null;
  if (ref !== null && !boardRefPattern.test(ref)) {
    throw new Error(`\`${ref}\` is not a Vantorel task (XX-T12) or milestone (XX-M3) reference`);
  }
  const prompt = text(args, 'prompt');
  if (prompt === null && ref === null) {
    throw new Error('give a prompt for the new session, or a Vantorel ref whose prompt should be used');
  }

  const given = text(args, 'branch');
  const key = project.vantorel_project_key;
  const branch = given ?? (ref !== null ? boardBranch(ref, key ? boards[key] : undefined) : null);
  if (branch === null) throw new Error('branch is required when no ref is given');
  const reason = validateBranch(branch);
  if (reason !== null) throw new Error(`invalid branch \`${branch}\`: ${reason}`);

  const agent = args.agent ?? null;
  if (agent !== null && agent !== 'claude' && agent !== 'codex') {
    throw new Error(`unknown agent \`${typeof agent === 'string' ? agent : JSON.stringify(agent)}\`; use \`claude\` or \`codex\``);
  }
  return { project, branch, ref, prompt, agent };
}
