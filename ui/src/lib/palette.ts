// The command palette's entries: every workspace, what can be done in the workspace in view, and
// the application's own commands. The operations come in with the context, so the list is pure.

import type { AgentName, FinishMode, Opener, Project, ProjectCommand, Workspace } from '../bridge/types';
import { keyLabel } from './keys';
import { agentDefinitions } from './launch';
import { workspaceLabel } from './projects';
import type { QuickText } from './settings';
import { finishChoices, gitActionList, workspaceActionList, type GitOps, type WorkspaceOps } from './workspaceActions';

export interface PaletteEntry {
  id: string;
  label: string;
  hint?: string;
  keywords: string[];
  shortcut?: string;
  run(): void;
}

export interface PaletteGroup {
  id: 'workspaces' | 'current' | 'kestrin';
  heading: string;
  entries: PaletteEntry[];
}

export interface PaletteOps {
  selectWorkspace(workspace: Workspace): void;
  openTab(workspace: Workspace, kind: 'agent' | 'shell' | 'command', command: string | null, agent: AgentName | null): void;
  openNotepad(workspace: Workspace): void;
  newNotepad(workspace: Workspace): void;
  openDiff(workspace: Workspace): void;
  quickText(quick: QuickText): void;
  projectSettings(projectId: number): void;
  newWorkspace(): void;
  addProject(): void;
  settings(): void;
  shortcuts(): void;
}

interface PaletteContext {
  projects: Project[];
  workspaces: Record<number, Workspace[]>;
  current: Workspace | null;
  openers: Opener[];
  finishMode: FinishMode;
  commands: ProjectCommand[];
  // Only those offered, and none unless the workspace has a live agent tab.
  quickTexts: QuickText[];
  ops: PaletteOps;
  workspaceOps: WorkspaceOps;
  gitOps: GitOps;
}

const present = (...words: (string | null | undefined)[]) => words.filter((w): w is string => !!w);

// "commit-push" → "commit push": the words a user would type for the id.
const idWords = (id: string) => id.replace('-', ' ');

export const offeredQuickText = (q: QuickText) => q.label.trim() !== '' && q.text.trim() !== '';

function workspaceEntries(ctx: PaletteContext): PaletteEntry[] {
  return ctx.projects.flatMap((project) =>
    (ctx.workspaces[project.id] ?? []).map((w) => ({
      id: `workspace-${w.id}`,
      label: workspaceLabel(w),
      hint: present(w.task_ref, project.name).join(' · '),
      keywords: present(w.name, w.branch, w.site, project.name, w.task_ref, w.is_main ? 'main' : null),
      run: () => ctx.ops.selectWorkspace(w),
    })),
  );
}

function currentEntries(ctx: PaletteContext, w: Workspace): PaletteEntry[] {
  const { ops } = ctx;
  const notepadWords = ['notepad', 'notes', 'scratch', 'text'];
  const entries: PaletteEntry[] = [
    { id: 'open-diff', label: 'Diff tab', keywords: ['diff', 'changes', 'review'], run: () => ops.openDiff(w) },
    ...Object.values(agentDefinitions).map((a) => ({
      id: `tab-agent-${a.kind}`,
      label: `New agent tab (${a.label})`,
      keywords: [a.kind, a.label, 'agent', 'tab'],
      run: () => ops.openTab(w, 'agent', null, a.kind),
    })),
    {
      id: 'tab-shell',
      label: 'New shell tab',
      keywords: ['shell', 'terminal', 'tab'],
      shortcut: keyLabel('new-shell-tab'),
      run: () => ops.openTab(w, 'shell', null, null),
    },
    { id: 'tab-notepad-open', label: 'Open notepad', keywords: notepadWords, run: () => ops.openNotepad(w) },
    { id: 'tab-notepad', label: 'New notepad', keywords: notepadWords, run: () => ops.newNotepad(w) },
    ...ctx.commands.map((c) => ({
      id: `tab-command-${c.name}`,
      label: `Run ${c.name}`,
      hint: c.command,
      keywords: [c.name, c.command, 'command', 'tab'],
      run: () => ops.openTab(w, 'command', c.command, null),
    })),
    ...ctx.quickTexts.filter(offeredQuickText).map((q) => ({
      id: `quick-${q.id}`,
      label: q.label,
      hint: q.text,
      keywords: ['quick', 'text', 'prompt', q.label, q.text],
      run: () => ops.quickText(q),
    })),
    ...gitActionList(w, ctx.gitOps)
      .filter((a) => a.id !== 'merge')
      .map((a) => ({ id: `git-${a.id}`, label: a.label, keywords: ['git', idWords(a.id), a.label], run: a.run })),
  ];
  for (const a of workspaceActionList(w, ctx.openers, ctx.finishMode, ctx.workspaceOps)) {
    if (a.id !== 'finish') {
      entries.push({ id: `action-${a.id}`, label: a.label, keywords: [idWords(a.id), a.label], run: a.run });
      continue;
    }
    for (const choice of finishChoices(ctx.finishMode))
      entries.push({
        id: `action-finish-${choice.mode}`,
        label: choice.label,
        keywords: ['finish', choice.mode, choice.label],
        run: () => ctx.workspaceOps.finish(w, choice.mode),
      });
  }
  entries.push({
    id: 'project-settings',
    label: 'Project settings',
    keywords: ['vantorel', 'link', 'project'],
    run: () => ops.projectSettings(w.project_id),
  });
  return entries;
}

function appEntries(ops: PaletteOps): PaletteEntry[] {
  return [
    {
      id: 'new-workspace',
      label: 'New workspace',
      keywords: ['create', 'branch', 'worktree'],
      shortcut: keyLabel('new-workspace'),
      run: ops.newWorkspace,
    },
    { id: 'add-project', label: 'Open a project folder', keywords: ['add', 'project', 'folder'], run: ops.addProject },
    { id: 'settings', label: 'Settings', keywords: ['preferences', 'openers', 'ide'], shortcut: keyLabel('settings'), run: ops.settings },
    { id: 'shortcuts', label: 'Keyboard shortcuts', keywords: ['help', 'keys', 'hotkeys'], run: ops.shortcuts },
  ];
}

export function paletteGroups(ctx: PaletteContext): PaletteGroup[] {
  const groups: PaletteGroup[] = [];
  const workspaces = workspaceEntries(ctx);
  if (workspaces.length > 0) groups.push({ id: 'workspaces', heading: 'Workspaces', entries: workspaces });
  if (ctx.current)
    groups.push({ id: 'current', heading: workspaceLabel(ctx.current), entries: currentEntries(ctx, ctx.current) });
  groups.push({ id: 'kestrin', heading: 'Vantorel Tavrick', entries: appEntries(ctx.ops) });
  return groups;
}
