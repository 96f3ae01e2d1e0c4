// The lists of what can be done with one workspace, shared by its header, its context menu and
// the command palette. The operations come in as `ops`, so the lists stay pure.

import type { FinishMode, FinishResult, Opener, PreviewUrl, Workspace } from '../bridge/types';
import type { BoardEntry, TaskDetails } from './board';
import { finishLabel, finishModes } from './settings';

type ActionSection = 'open' | 'place' | 'git' | 'lifecycle';

export interface ActionEntry {
  id: string;
  label: string;
  section: ActionSection;
  run(): void;
  danger?: boolean;
}

// The folder's default application stands where macOS offers its Finder.
export const fileManagerOpener: Opener = { name: 'File manager', path: 'xdg-open' };

export interface WorkspaceOps {
  preview(workspace: Workspace, url?: string): void;
  openInDefault(workspace: Workspace): void;
  copyPath(workspace: Workspace): void;
  revealInFinder(workspace: Workspace): void;
  rename(workspace: Workspace): void;
  finish(workspace: Workspace, mode: FinishMode): void;
  openPr(workspace: Workspace): void;
  archive(workspace: Workspace): void;
  destroy(workspace: Workspace): void;
}

export function previewUrls(workspace: Pick<Workspace, 'urls' | 'url'>): PreviewUrl[] {
  if (workspace.urls.length > 0) return workspace.urls;
  return workspace.url ? [{ name: '', url: workspace.url }] : [];
}

export const urlLabel = (url: string): string => url.replace(/^https?:\/\//, '').replace(/\/$/, '');

export function finishChoices(
  defaultMode: FinishMode,
): { mode: FinishMode; label: string; danger: boolean }[] {
  const order: FinishMode[] = ['pr', 'merge', 'abandon'];
  return [defaultMode, ...order.filter((m) => m !== defaultMode)].map((mode) => ({
    mode,
    label: finishLabel(mode),
    danger: finishModes.find((m) => m.mode === mode)?.destructive ?? false,
  }));
}

export function workspaceActionList(
  workspace: Workspace,
  openers: Opener[],
  mode: FinishMode,
  ops: WorkspaceOps,
): ActionEntry[] {
  const list: ActionEntry[] = [];
  if (previewUrls(workspace).length > 0)
    list.push({ id: 'preview', label: 'Preview', section: 'open', run: () => ops.preview(workspace) });
  list.push({
    id: 'open',
    label: openers[0] ? `Open in ${openers[0].name}` : 'Open in…',
    section: 'open',
    run: () => ops.openInDefault(workspace),
  });
  list.push(
    { id: 'copy-path', label: 'Copy path', section: 'place', run: () => ops.copyPath(workspace) },
    { id: 'finder', label: 'Show in file manager', section: 'place', run: () => ops.revealInFinder(workspace) },
    { id: 'rename', label: 'Rename workspace…', section: 'place', run: () => ops.rename(workspace) },
  );
  if (!workspace.stale && !workspace.is_main)
    list.push(
      { id: 'finish', label: finishLabel(mode), section: 'git', run: () => ops.finish(workspace, mode) },
      { id: 'open-pr', label: 'Open PR…', section: 'git', run: () => ops.openPr(workspace) },
    );
  if (!workspace.is_main)
    list.push(
      { id: 'archive', label: 'Archive', section: 'lifecycle', run: () => ops.archive(workspace) },
      { id: 'destroy', label: 'Destroy', section: 'lifecycle', run: () => ops.destroy(workspace), danger: true },
    );
  return list;
}

export function needsSeparator(entries: readonly Pick<ActionEntry, 'section' | 'danger'>[], index: number): boolean {
  if (index === 0) return false;
  return entries[index]!.section !== entries[index - 1]!.section || entries[index]!.danger === true;
}

export interface GitOps {
  commit(workspace: Workspace, push: boolean): void;
  push(workspace: Workspace): void;
  finish(workspace: Workspace, mode: FinishMode): void;
}

export function gitActionList(workspace: Workspace, ops: GitOps): ActionEntry[] {
  if (workspace.stale) return [];
  const list: ActionEntry[] = [
    { id: 'commit', label: 'Commit…', section: 'git', run: () => ops.commit(workspace, false) },
    { id: 'commit-push', label: 'Commit and push…', section: 'git', run: () => ops.commit(workspace, true) },
    { id: 'push', label: `Push to origin/${workspace.branch}`, section: 'git', run: () => ops.push(workspace) },
  ];
  if (!workspace.is_main)
    list.push({
      id: 'merge',
      label: `Merge into ${workspace.base ?? 'main'}…`,
      section: 'git',
      run: () => ops.finish(workspace, 'merge'),
    });
  return list;
}

interface PreviewLink extends PreviewUrl {
  label: string;
  run(): void;
}

export function previewLinks(workspace: Workspace, ops: Pick<WorkspaceOps, 'preview'>): PreviewLink[] {
  return previewUrls(workspace).map((u) => ({ ...u, label: urlLabel(u.url), run: () => ops.preview(workspace, u.url) }));
}

// The header shows these as buttons (a stale workspace can only be destroyed); the rest go into
// its "⋯" menu.
export function headerActions(list: ActionEntry[], stale: boolean): { buttons: ActionEntry[]; more: ActionEntry[] } {
  const primary = new Set(['preview', 'open', 'finish', ...(stale ? ['destroy'] : [])]);
  return { buttons: list.filter((a) => primary.has(a.id)), more: list.filter((a) => !primary.has(a.id)) };
}

const commitTypes = ['feat', 'fix', 'chore', 'docs', 'refactor', 'test', 'style'];

// A conventional commit line from the branch, or from the board task's title when it is known.
export function commitMessage(workspace: Pick<Workspace, 'branch' | 'task_ref'>, title?: string | null): string {
  const [first = '', ...rest] = workspace.branch.split('/');
  const type = rest.length > 0 && commitTypes.includes(first) ? first : 'feat';
  const ref = workspace.task_ref;
  const suffix = ref ? ` ${ref}` : '';
  const trimmed = title?.trim() ?? '';
  if (trimmed !== '') {
    // "API keys" keeps its capital; "Add login" reads "add login" after the type.
    const [initial = ''] = trimmed;
    const text = /^\p{Lu}\p{Ll}/u.test(trimmed) ? initial.toLowerCase() + trimmed.slice(initial.length) : trimmed;
    return `${type}: ${text}${suffix}`;
  }
  let text = rest.length > 0 ? rest.join('/') : first;
  if (ref && text.endsWith(ref)) text = text.slice(0, -ref.length);
  if (text.endsWith('-')) text = text.slice(0, -1);
  text = text.replace(/[-_]+/g, ' ').trim();
  return `${type}: ${text}${suffix}`.trim();
}

export function finishSummary(result: FinishResult): string {
  const deleted = result.workspace_removed ? ' Workspace deleted.' : '';
  switch (result.mode) {
    case 'pr':
      return (
        (result.pr_url ? `PR opened: ${result.pr_url}` : `Branch \`${result.branch}\` pushed, PR to open by hand.`) +
        deleted
      );
    case 'merge':
      return `Merged \`${result.branch}\` into \`${result.base}\`.${deleted}`;
    default:
      return `Workspace \`${result.site}\` abandoned, branch \`${result.branch}\` dropped.`;
  }
}

// The title of a task the page has already loaded: its details first, else any board's row.
export function taskTitle(
  ref: string,
  boards: Record<string, Pick<BoardEntry, 'tasks'>>,
  details: Record<string, Pick<TaskDetails, 'summary'>>,
): string | null {
  const loaded = details[ref]?.summary?.title;
  if (loaded) return loaded;
  for (const board of Object.values(boards)) {
    const task = board.tasks.find((t) => t.ref === ref);
    if (task) return task.title;
  }
  return null;
}
