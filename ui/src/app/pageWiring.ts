// What connects the page to the menu's tab items, the page's own keys, the window's focus and
// visibility, and the session the core treats as the one on screen.

import { errorDetail, holdSubscription, inShell, notification_selected, onMenu, type MenuItemId } from '../bridge';
import { toastError } from '../stores/toasts';
import { closeTab } from '../flows/closeTab';
import { alternateFor, keyFor, types, watchAltGraph } from '../lib/keys';
import { overlayOpen } from '../lib/overlays';
import { collapsedProjects, defaultAgent } from '../lib/settings';
import { flushPendingSaves } from '../flows/saver';
import { attentionStore } from '../stores/attention';
import { useCommandPalette, useNewWorkspaceDialog, useShortcutsSheet } from '../stores/dialogs';
import { useLayoutStore } from '../stores/layout';
import { prerequisitesStore } from '../stores/prerequisites';
import { projectsStore } from '../stores/projects';
import { sidebarWorkspaces, viewWorkspace } from '../stores/projectsSelectors';
import { sessionsStore } from '../stores/sessions';
import { sessionInView } from '../stores/sessionsSelectors';
import { settingsStore } from '../stores/settings';
import { updaterStore } from '../stores/updater';

const FOCUS_REFRESH_MS = 30000;

async function menuTabAction(id: MenuItemId): Promise<void> {
  const projects = projectsStore.getState();
  const target = viewWorkspace(projects);
  if (!target) return;
  if (id === 'new-shell-tab' || id === 'new-agent-tab') {
    const agent = id === 'new-agent-tab';
    projects.select(target.id);
    await sessionsStore
      .getState()
      .open(target.id, agent ? 'agent' : 'shell', target.path, null, agent ? { agent: defaultAgent(settingsStore.getState().values) } : {})
      .catch((error) => toastError(agent ? 'Cannot open agent' : 'Cannot open shell', errorDetail(error)));
    return;
  }
  if (projects.view !== 'workspace') return;
  if (id === 'close-tab') {
    const active = sessionsStore.getState().activeByWorkspace[target.id];
    if (active !== undefined) await closeTab(active).catch((error) => toastError('Cannot close the tab', errorDetail(error)));
    return;
  }
  if (id === 'next-tab' || id === 'previous-tab') sessionsStore.getState().step(target.id, id === 'next-tab' ? 1 : -1);
}

function handleMenu(id: MenuItemId): void {
  switch (id) {
    case 'new-shell-tab':
    case 'new-agent-tab':
    case 'close-tab':
    case 'next-tab':
    case 'previous-tab':
      void menuTabAction(id);
      return;
    case 'toggle-sidebar':
      useLayoutStore.getState().toggleSidebar();
      return;
    case 'help':
      useShortcutsSheet.getState().show();
      return;
    case 'settings':
      settingsStore.getState().openSheet();
      return;
    case 'new-workspace':
      useNewWorkspaceDialog.getState().show(null);
      return;
    case 'command-palette':
      useCommandPalette.getState().toggle();
      return;
    case 'check-updates':
      settingsStore.getState().openSheet('about');
      void updaterStore.getState().check();
      return;
    default:
      return;
  }
}

const menuStep = () => holdSubscription(onMenu(handleMenu));

const inTextField = (target: EventTarget | null) => {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
};

function handlePageKey(e: KeyboardEvent): void {
  if (e.key === 'Escape') {
    if (e.defaultPrevented) return;
    const { view } = projectsStore.getState();
    if (view === 'project' || view === 'project-settings') projectsStore.getState().back();
    return;
  }
  // The same action as the menu item's own chord, which acts whatever is open.
  const alternate = alternateFor(e);
  if (alternate !== null) {
    e.preventDefault();
    handleMenu(alternate as MenuItemId);
    return;
  }
  // The hint names the character, so it is the keys that type it on this layout (AltGr+ß on German).
  const backslash = types(e, '\\');
  const id = backslash ? null : keyFor(e);
  // In the shell the native menu's accelerators send these as menu items; a page in a plain
  // browser has no menu and takes them itself.
  if (!inShell() && (id === 'command-palette' || id === 'new-workspace')) {
    e.preventDefault();
    handleMenu(id);
    return;
  }
  // A plain key typed into a terminal or a field is none of these: it pays for no look at the
  // document.
  if (!backslash && !id?.startsWith('workspace-')) return;
  if (overlayOpen()) return;
  if (backslash) {
    if (inTextField(e.target) || (e.target as HTMLElement | null)?.closest?.('.xterm')) return;
    e.preventDefault();
    projectsStore.getState().requestFilterFocus();
    return;
  }
  if (!id) return;
  const n = Number(id.slice('workspace-'.length));
  const s = projectsStore.getState();
  const target = sidebarWorkspaces(s, collapsedProjects(settingsStore.getState().values))[n - 1];
  if (!target) return;
  e.preventDefault();
  s.select(target.id);
}

const keyStep = () => {
  const unwatch = watchAltGraph(window);
  window.addEventListener('keydown', handlePageKey);
  return () => {
    window.removeEventListener('keydown', handlePageKey);
    unwatch();
  };
};

function pageHideStep() {
  // A refused save has said so already.
  const flush = () => void flushPendingSaves().catch(() => {});
  const visibility = () => {
    if (document.visibilityState === 'hidden') flush();
  };
  window.addEventListener('pagehide', flush);
  document.addEventListener('visibilitychange', visibility);
  return () => {
    window.removeEventListener('pagehide', flush);
    document.removeEventListener('visibilitychange', visibility);
  };
}

// Sends the tab on screen whenever it changes, and resolves its "done" items while the window
// has the focus.
function sessionInViewStep() {
  let last: number | null | undefined;
  const publish = () => {
    const p = projectsStore.getState();
    const value = sessionInView(sessionsStore.getState(), p.view, p.selectedId);
    if (value !== last) {
      last = value;
      notification_selected(value).catch(() => {});
    }
    if (value !== null && document.hasFocus()) void attentionStore.getState().seen(value);
  };
  publish();
  const undo = [
    projectsStore.subscribe(publish),
    sessionsStore.subscribe(publish),
    attentionStore.subscribe(publish),
  ];
  window.addEventListener('focus', publish);
  return () => {
    undo.forEach((u) => u());
    window.removeEventListener('focus', publish);
  };
}

function focusStep() {
  const refresh = () => {
    void projectsStore
      .getState()
      .refreshOnFocus(FOCUS_REFRESH_MS)
      .catch(() => {})
      .then(() => prerequisitesStore.getState().checkOnFocus());
  };
  window.addEventListener('focus', refresh);
  return () => window.removeEventListener('focus', refresh);
}

export const wiringSteps = {
  menu: { name: 'menu', shellOnly: true, run: menuStep },
  pageHide: { name: 'page-hide', shellOnly: false, run: pageHideStep },
  sessionInView: { name: 'session-in-view', shellOnly: true, run: sessionInViewStep },
  focus: { name: 'window-focus', shellOnly: true, run: focusStep },
  keys: { name: 'keys', shellOnly: false, run: keyStep },
};
