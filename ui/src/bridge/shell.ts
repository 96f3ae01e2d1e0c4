// The shell's own operations (window, dialogs, opener, version, deep links) and the few
// helpers that behave differently in a plain browser.

import { copy_text } from './commands';
import type { Events } from './events';
import { inShell, invoke } from './transport';

export interface Size {
  width: number;
  height: number;
}

interface DialogFilter {
  name: string;
  extensions: string[];
}

interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string | null;
  // The folder the chooser opens in; a leading "~" is the home folder.
  defaultPath?: string | null;
  filters?: DialogFilter[];
}

// Operation name → [arguments, result].
interface ShellOps {
  'shell:window_set_size': [Size, null];
  'shell:window_set_min_size': [Size | { width: null; height: null }, null];
  'shell:window_set_resizable': [{ value: boolean }, null];
  'shell:window_set_maximizable': [{ value: boolean }, null];
  'shell:window_center': [Record<string, never>, null];
  'shell:window_set_fullscreen': [{ value: boolean }, null];
  'shell:window_is_fullscreen': [Record<string, never>, boolean];
  'shell:window_unmaximize': [Record<string, never>, null];
  'shell:window_inner_size': [Record<string, never>, Size];
  'shell:window_zoom': [Record<string, never>, number];
  'shell:window_start_drag': [Record<string, never>, null];
  'shell:emit': [{ event: string; payload: unknown }, null];
  'shell:dialog_open': [
    { directory: boolean; multiple: boolean; title: string | null; defaultPath: string | null; filters: DialogFilter[] },
    string | string[] | null,
  ];
  'shell:open_url': [{ url: string; with: string | null }, null];
  'shell:reveal_item_in_dir': [{ paths: string[] }, null];
  'shell:app_version': [Record<string, never>, string];
  'shell:graphics_software': [Record<string, never>, boolean];
  'shell:support_dir': [Record<string, never>, string];
  'shell:deep_link_current': [Record<string, never>, string[] | null];
  'shell:paste': [Record<string, never>, null];
  'shell:primary_read': [Record<string, never>, string | null];
  'shell:primary_write': [{ text: string }, null];
}

function op<K extends keyof ShellOps>(name: K, args: ShellOps[K][0]): Promise<ShellOps[K][1]> {
  return invoke(name, args) as Promise<ShellOps[K][1]>;
}

const none = {};

export const windowSetSize = (size: Size) => op('shell:window_set_size', size);
// null removes the minimum size.
export const windowSetMinSize = (size: Size | null) =>
  op('shell:window_set_min_size', size ?? { width: null, height: null });
export const windowSetResizable = (value: boolean) => op('shell:window_set_resizable', { value });
export const windowSetMaximizable = (value: boolean) => op('shell:window_set_maximizable', { value });
export const windowCenter = () => op('shell:window_center', none);
export const windowSetFullscreen = (value: boolean) => op('shell:window_set_fullscreen', { value });
export const windowIsFullscreen = () => op('shell:window_is_fullscreen', none);
export const windowUnmaximize = () => op('shell:window_unmaximize', none);
export const windowInnerSize = () => op('shell:window_inner_size', none);
// The zoom WebKitGTK gives the page for the desktop's text scale: the window's pixels per CSS pixel.
export const windowZoom = () => op('shell:window_zoom', none);
export const windowStartDrag = () => op('shell:window_start_drag', none);

// Reaches the page's own listeners and the core, e.g. app-quit-requested {restart: true}.
export const emitEvent = <K extends keyof Events>(event: K, payload: Events[K]) =>
  op('shell:emit', { event, payload });

export const dialogOpen = (options: OpenDialogOptions = {}) =>
  op('shell:dialog_open', {
    directory: options.directory ?? false,
    multiple: options.multiple ?? false,
    title: options.title ?? null,
    defaultPath: options.defaultPath ?? null,
    filters: options.filters ?? [],
  });

// Only mailto:, tel:, http: and https: are opened; the shell refuses anything else. `app` is a
// desktop-entry id or an executable; without it the system's default handler opens the URL.
export const openUrl = (url: string, app?: string | null) => op('shell:open_url', { url, with: app ?? null });
// Shows the items in the file manager.
export const revealInFinder = (paths: string | string[]) =>
  op('shell:reveal_item_in_dir', { paths: typeof paths === 'string' ? [paths] : paths });
export const appVersion = () => op('shell:app_version', none);
export const graphicsSoftware = () => op('shell:graphics_software', none);
// The support folder, with the home folder written "~".
export const supportDir = () => op('shell:support_dir', none);
// Pastes the clipboard into the focused element as the user's own paste would.
export const pasteIntoFocus = () => op('shell:paste', none);
// The X selection (PRIMARY): what was last selected here or in another program, null when nothing
// is; a terminal's finished selection is written there.
export const readPrimary = () => op('shell:primary_read', none);
export const writePrimary = (text: string) => op('shell:primary_write', { text });

export async function copyText(text: string): Promise<void> {
  if (inShell()) {
    await copy_text(text);
    return;
  }
  if (typeof navigator === 'undefined' || !navigator.clipboard) throw 'the clipboard is not available';
  await navigator.clipboard.writeText(text);
}
