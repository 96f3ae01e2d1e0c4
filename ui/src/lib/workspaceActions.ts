// The lists of what can be done with one workspace, shared by its header, its context menu and
// the command palette. The operations come in as `ops`, so the lists stay pure.

import type { FinishMode, Opener, PreviewUrl, Workspace } from '../bridge/types';
import { finishLabel, finishModes } from './settings';

export type ActionSection = 'open' | 'place' | 'git' | 'lifecycle';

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
