// The in-memory copy of the settings map with the lists the settings sheet edits and the
// companion commands agent launches need.

import { create } from 'zustand';
import {
  appVersion,
  composer_scripts,
  dialogOpen,
  inShell,
  logs_path,
  notification_open_settings,
  notification_permission,
  notification_request_permission,
  notification_sound_test,
  notification_sounds,
  notification_test,
  open_third_party_licenses,
  package_scripts,
  hook_command,
  mcp_server_command,
  openers_list,
  openers_set,
  settings_get_all,
  settings_set,
  startup_files_list,
  startup_files_set,
  suggested_openers,
  suggested_startup_files,
  worktree_hooks_set,
  worktree_hooks_status,
  revealInFinder,
  supportDir,
  ws_command,
  ws_version,
  toAppError,
  type McpServerCommand,
  type ProjectCommand,
  type Opener,
  type SettingsMap,
  type Sound,
  type StartupFile,
  type WorktreeHooksStatus,
  type WsVersion,
} from '../bridge';
import { packageScriptsEnabled, type QuickText } from '../lib/settings';
import { EditQueue } from '../lib/freshness';
import { moved, optimistic } from '../lib/rollback';
import { isSheetSection, sectionToShow, type SheetSection } from '../lib/settingsSheet';

export type { SheetSection };

interface SettingsState {
  values: SettingsMap;
  openers: Opener[];
  suggestions: Opener[];
  startupFiles: StartupFile[];
  startupSuggestions: StartupFile[];
  loaded: boolean;
  sheetOpen: boolean;
  sheetSection: SheetSection | null;
  // The section the sheet showed last, for the run; opening without a known section shows it.
  lastSection: SheetSection;
  hookCommand: string;
  wsCommand: string;
  mcpServer: McpServerCommand | null;
  worktreeHooks: WorktreeHooksStatus | null;
  worktreeHooksError: string | null;
  // What the About section shows of the application, the workspace tool and the support folder
  // ('' and null while not known).
  about: { version: string; ws: WsVersion | null; supportDir: string | null };
  sounds: Sound[];
  // The desktop's notification permission; null while not known.
  notificationPermission: string | null;

  load(): Promise<void>;
  set(key: string, value: string): Promise<void>;
  setOpeners(list: Opener[]): Promise<void>;
  addOpener(opener: Opener): Promise<void>;
  removeOpener(path: string): Promise<void>;
  makeDefault(path: string): Promise<void>;
  moveOpener(from: number, to: number): Promise<void>;
  addOtherApp(): Promise<Opener | null>;
  setStartupFiles(paths: string[]): Promise<void>;
  addStartupFile(path: string): Promise<void>;
  removeStartupFile(path: string): Promise<void>;
  addOtherStartupFile(): Promise<string | null>;
  setWorktreeHooks(enabled: boolean): Promise<void>;
  setQuickTexts(list: QuickText[]): Promise<void>;
  // Asked again each time the sheet's section opens.
  loadAbout(): void;
  loadNotifications(): void;
  showLogs(): Promise<void>;
  openLicences(): Promise<void>;
  requestNotificationPermission(): Promise<void>;
  openNotificationSettings(): Promise<void>;
  testNotification(): Promise<void>;
  testSound(name: string): Promise<void>;
  openSheet(section?: string | null): void;
  selectSection(section: SheetSection): void;
  closeSheet(): void;
}

// A load the sheet started, so that opening it twice before the answer loads once.
let loading: Promise<void> | null = null;

// Writes of each list go out in the order they were made, so the last one made is the one stored,
// and a list's answer is shown only while no later edit of it is on its way.
const writes = new EditQueue<string>();
const listEdits = { openers: 0, startupFiles: 0 };

const fallback = <T>(promise: Promise<T>, value: T): Promise<T> => promise.catch(() => value);

// On Linux an application is a desktop entry: its name is the file's name without ".desktop".
function openerFromPath(path: string): Opener {
  const last = path.replace(/\/+$/, '').split('/').pop() ?? '';
  return { name: last.replace(/\.desktop$/, ''), path };
}

function chosenPath(choice: string | string[] | null): string | null {
  if (Array.isArray(choice)) return choice[0] ?? null;
  return choice;
}

export const useSettingsStore = create<SettingsState>((set, get) => ({
  values: {},
  openers: [],
  suggestions: [],
  startupFiles: [],
  startupSuggestions: [],
  loaded: false,
  sheetOpen: false,
  sheetSection: null,
  lastSection: 'general',
  hookCommand: 'kestrin-hook',
  wsCommand: 'ws',
  mcpServer: null,
  worktreeHooks: null,
  worktreeHooksError: null,
  about: { version: '', ws: null, supportDir: null },
  sounds: [],
  notificationPermission: null,

  async load() {
    const [values, openers, suggestions, startupFiles, startupSuggestions, hookCommand, wsCommand, mcpServer, hooks] =
      await Promise.all([
        settings_get_all(),
        openers_list(),
        suggested_openers(),
        startup_files_list(),
        suggested_startup_files(),
        fallback(hook_command(), 'kestrin-hook'),
        fallback(ws_command(), 'ws'),
        fallback<McpServerCommand | null>(mcp_server_command(), null),
        fallback<WorktreeHooksStatus | null>(worktree_hooks_status(), null),
      ]);
    set({
      values,
      openers,
      suggestions,
      startupFiles,
      startupSuggestions,
      hookCommand,
      wsCommand,
      mcpServer,
      worktreeHooks: hooks,
      loaded: true,
    });
  },

  async set(key, value) {
    set((s) => ({ values: { ...s.values, [key]: value } }));
    await settings_set(key, value);
  },

  async setOpeners(list) {
    set({ openers: list });
    const edit = ++listEdits.openers;
    const saved = await writes.run('openers', () => openers_set(list));
    if (edit === listEdits.openers) set({ openers: saved });
  },
  addOpener(opener) {
    const list = get().openers;
    return get().setOpeners(list.some((o) => o.path === opener.path) ? list : [...list, opener]);
  },
  removeOpener(path) {
    return get().setOpeners(get().openers.filter((o) => o.path !== path));
  },
  makeDefault(path) {
    const list = get().openers;
    const entry = list.find((o) => o.path === path);
    return get().setOpeners(entry ? [entry, ...list.filter((o) => o !== entry)] : list);
  },
  moveOpener(from, to) {
    const list = get().openers;
    return get().setOpeners(moved(list, from, to) ?? list);
  },
  async addOtherApp() {
    const choice = await dialogOpen({
      title: 'Choose an application',
      defaultPath: '/usr/share/applications',
      filters: [{ name: 'Applications', extensions: ['desktop'] }],
    });
    const path = chosenPath(choice);
    if (!path) return null;
    const opener = openerFromPath(path);
    await get().addOpener(opener);
    return opener;
  },

  async setStartupFiles(paths) {
    const known = new Map(get().startupFiles.map((f) => [f.path, f.exists]));
    set({ startupFiles: paths.map((path) => ({ path, exists: known.get(path) ?? true })) });
    const edit = ++listEdits.startupFiles;
    const saved = await writes.run('startup-files', () => startup_files_set(paths));
    if (edit === listEdits.startupFiles) set({ startupFiles: saved });
  },
  addStartupFile(path) {
    const paths = get().startupFiles.map((f) => f.path);
    return get().setStartupFiles(paths.includes(path) ? paths : [...paths, path]);
  },
  removeStartupFile(path) {
    return get().setStartupFiles(get().startupFiles.map((f) => f.path).filter((p) => p !== path));
  },
  async addOtherStartupFile() {
    const path = chosenPath(await dialogOpen({ title: 'Choose a startup file', defaultPath: '~' }));
    if (!path) return null;
    await get().addStartupFile(path);
    return path;
  },

  async setWorktreeHooks(enabled) {
    set({ worktreeHooksError: null });
    const key = 'claude_worktree_hooks';
    const slot = {
      read: () => get().values[key],
      write: (value: string | undefined) =>
        set((s) => {
          const values = { ...s.values };
          if (value === undefined) delete values[key];
          else values[key] = value;
          return { values };
        }),
    };
    try {
      await optimistic(slot, enabled ? '1' : '0', async () => {
        set({ worktreeHooks: await worktree_hooks_set(enabled) });
      });
    } catch (error) {
      set({ worktreeHooksError: toAppError(error).message || 'Could not update ~/.claude/settings.json' });
    }
  },

  setQuickTexts(list) {
    return get().set('quick_texts', JSON.stringify(list.map(({ id, label, text, send }) => ({ id, label, text, send }))));
  },

  loadAbout() {
    if (!inShell()) return;
    const about = (patch: Partial<SettingsState['about']>) => set((s) => ({ about: { ...s.about, ...patch } }));
    appVersion().then(
      (version) => about({ version }),
      () => about({ version: '' }),
    );
    ws_version().then(
      (ws) => about({ ws }),
      () => about({ ws: null }),
    );
    supportDir().then(
      (dir) => about({ supportDir: dir }),
      () => {},
    );
  },
  loadNotifications() {
    if (!inShell()) return;
    notification_sounds().then(
      (sounds) => set({ sounds }),
      () => set({ sounds: [] }),
    );
    notification_permission().then(
      (notificationPermission) => set({ notificationPermission }),
      () => {},
    );
  },
  async showLogs() {
    await revealInFinder(await logs_path());
  },
  async openLicences() {
    await open_third_party_licenses();
  },
  async requestNotificationPermission() {
    set({ notificationPermission: await notification_request_permission() });
  },
  async openNotificationSettings() {
    await notification_open_settings();
  },
  async testNotification() {
    await notification_test();
  },
  async testSound(name) {
    await notification_sound_test(name);
  },

  openSheet(section) {
    set((s) => ({
      sheetOpen: true,
      sheetSection: isSheetSection(section) ? section : null,
      lastSection: sectionToShow(section, s.lastSection),
    }));
    if (!get().loaded && !loading) loading = get().load().catch(() => {}).finally(() => (loading = null));
  },
  selectSection(section) {
    set({ sheetSection: section, lastSection: section });
  },
  closeSheet() {
    set({ sheetOpen: false, sheetSection: null });
  },
}));

export const settingsStore = useSettingsStore;

// The package and composer scripts of a folder, unless offering them is switched off.
export async function projectScripts(path: string): Promise<{ package: ProjectCommand[]; composer: ProjectCommand[] }> {
  if (!packageScriptsEnabled(useSettingsStore.getState().values)) return { package: [], composer: [] };
  const [pkg, composer] = await Promise.all([
    package_scripts(path).catch(() => []),
    composer_scripts(path).catch(() => []),
  ]);
  return { package: pkg, composer };
}
