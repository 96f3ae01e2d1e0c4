// Parts of the page that the first screen does not show come in chunks of their own: each is
// fetched on its first use, and all of them once the gate's screen is drawn, so that the first
// use rarely waits.

import { lazy } from 'react';
import { askSoftwareGraphics } from '../components/terminal/live';
import { loadBubble } from '../components/Tooltip';
import { projectsReady } from '../flows/addProjects';

const loadTerminalPanel = () =>
  Promise.all([import('../components/TerminalPanel'), askSoftwareGraphics()]).then(([m]) => m);
const loadProjectPages = () => import('./project/ProjectPages');
const loadWorkspaceView = () => import('./workspace/WorkspaceView');
const loadContextMenu = () => import('../components/ContextMenuHost');
const loadKeepAwake = () => import('../components/KeepAwakeButton');

export const TerminalPanel = lazy(() => loadTerminalPanel().then((m) => ({ default: m.TerminalPanel })));
export const ProjectPage = lazy(() => loadProjectPages().then((m) => ({ default: m.ProjectPage })));
export const ProjectSettings = lazy(() => loadProjectPages().then((m) => ({ default: m.ProjectSettings })));
export const WorkspaceView = lazy(() => loadWorkspaceView().then((m) => ({ default: m.WorkspaceView })));
export const KeepAwakeButton = lazy(() => loadKeepAwake().then((m) => ({ default: m.KeepAwakeButton })));
export const ContextMenuHost = lazy(() => loadContextMenu().then((m) => ({ default: m.ContextMenuHost })));

// Runs `then` once the next frame is drawn; hands back what cancels it.
export function afterFirstFrame(then: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(then);
  });
  return () => {
    cancelAnimationFrame(frame);
    if (timer) clearTimeout(timer);
  };
}

// Runs `then` after the frame that follows the first project load (or its failure): evaluating
// chunks before would hold up the sidebar's first rows.
export function afterFirstRows(then: () => void): () => void {
  let undo: (() => void) | null = null;
  let live = true;
  void projectsReady().then(() => {
    if (live) undo = afterFirstFrame(then);
  });
  return () => {
    live = false;
    undo?.();
  };
}

// Fetches and evaluates every chunk of the screens; `more` names the loaders of the layers above
// them (the root's dialogs).
export function prefetchChunks(more: ReadonlyArray<() => Promise<unknown>> = []): void {
  for (const load of [loadWorkspaceView, loadTerminalPanel, loadBubble, loadContextMenu, loadKeepAwake, ...more, loadProjectPages])
    void load().catch(() => {});
}
