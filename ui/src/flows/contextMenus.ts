// The workspace and project menus of the sidebar, and the removal of a project they offer.

import { type Project, type Workspace } from '../bridge';
import { errorToast } from '../stores/toasts';
import { fileManagerOpener, finishChoices, needsSeparator, previewUrls, urlLabel } from '../lib/workspaceActions';
import { useConfirmStore } from '../stores/confirm';
import { showContextMenu, type MenuEntry } from '../stores/contextMenu';
import { useFinishDialog } from '../stores/dialogs';
import { useNotepadsStore } from '../stores/notepads';
import { useProjectsStore } from '../stores/projects';
import { useSettingsStore } from '../stores/settings';
import {
  actionsFor,
  currentFinishMode,
  forgetWorkspaceState,
  openIn,
  openInOtherApp,
  preview,
} from './workspaceActions';

type At = Parameters<typeof showContextMenu>[1];

function workspaceMenuEntries(workspace: Workspace): MenuEntry[] {
  const entries: MenuEntry[] = [];
  const urls = previewUrls(workspace);
  if (urls.length === 1) entries.push({ text: 'Preview', action: () => void preview(workspace, urls[0]!.url) });
  if (urls.length > 1)
    entries.push({
      text: 'Preview',
      items: urls.map((u) => ({
        text: u.name ? `${urlLabel(u.url)}  (${u.name})` : urlLabel(u.url),
        action: () => void preview(workspace, u.url),
      })),
    });

  const openers = useSettingsStore.getState().openers;
  const apps = openers.some((o) => o.path === fileManagerOpener.path) ? openers : [...openers, fileManagerOpener];
  entries.push({
    text: 'Open in',
    items: [
      ...apps.map((app): MenuEntry => ({ text: app.name, action: () => void openIn(workspace, app) })),
      'separator',
      { text: 'Other app…', action: () => void openInOtherApp(workspace) },
      { text: 'Configure…', action: () => useSettingsStore.getState().openSheet('apps') },
    ],
  });
  entries.push('separator');

  const rest = actionsFor(workspace).filter((a) => a.section !== 'open');
  rest.forEach((a, i) => {
    if (needsSeparator(rest, i)) entries.push('separator');
    if (a.id === 'finish') {
      entries.push({
        text: 'Finish',
        items: finishChoices(currentFinishMode()).map((c) => ({
          text: c.label,
          action: () => useFinishDialog.getState().show(workspace, c.mode),
        })),
      });
      return;
    }
    if (a.id === 'destroy') {
      entries.push({
        text: a.label,
        action: () => {
          useProjectsStore.getState().select(workspace.id);
          a.run();
        },
      });
      return;
    }
    entries.push({ text: a.label, action: a.run });
  });
  return entries;
}

export const workspaceContextMenu = (workspace: Workspace, at?: At) =>
  showContextMenu(workspaceMenuEntries(workspace), at);

function projectMenuEntries(project: Project, openNewWorkspace: (projectId: number) => void): MenuEntry[] {
  const store = useProjectsStore.getState();
  const index = store.projects.findIndex((p) => p.id === project.id);
  return [
    { text: 'New Workspace…', action: () => openNewWorkspace(project.id) },
    { text: 'Refresh', action: () => void useProjectsStore.getState().refresh(project.id) },
    { text: 'Project Settings…', action: () => useProjectsStore.getState().showProjectSettings(project.id) },
    'separator',
    {
      text: 'Move up',
      enabled: index > 0,
      action: () => void useProjectsStore.getState().moveProject(project.id, index - 1),
    },
    {
      text: 'Move down',
      enabled: index >= 0 && index < store.projects.length - 1,
      action: () => void useProjectsStore.getState().moveProject(project.id, index + 1),
    },
    'separator',
    { text: 'Remove from Vantorel Tavrick…', action: () => void confirmRemoveProject(project) },
  ];
}

export const projectContextMenu = (project: Project, openNewWorkspace: (projectId: number) => void, at?: At) =>
  showContextMenu(projectMenuEntries(project, openNewWorkspace), at);

// True when removed, false when the user declined or the removal failed (the project stays).
export async function confirmRemoveProject(project: Project): Promise<boolean> {
  const yes = await useConfirmStore.getState().ask({
    title: `Remove ${project.name} from Vantorel Tavrick?`,
    message: 'The folder, its worktrees and databases stay untouched. Vantorel Tavrick only forgets it.',
    confirmLabel: 'Remove',
    cancelLabel: 'Cancel',
  });
  if (!yes) return false;
  const ids = (useProjectsStore.getState().workspaces[project.id] ?? []).map((w) => w.id);
  try {
    await useProjectsStore.getState().removeProject(project.id);
  } catch (error) {
    errorToast('Cannot remove the project')(error);
    return false;
  }
  forgetWorkspaceState(ids);
  useNotepadsStore.getState().forgetProject(project.id);
  useProjectsStore.getState().showHome();
  return true;
}
