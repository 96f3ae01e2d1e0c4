// Under automation only: a page holding nothing but one terminal, with the application's own
// emulator (xterm.js, its add-ons, the same renderer choice) echoing through a terminal of the
// core. Benchmarks load it beside the application's page to tell the page's own share of a
// keystroke from the emulator's and the core's.

import { openByteChannel, pty_attach, pty_spawn, pty_write } from '../bridge';
import { emulatorLook } from '../components/terminal/connection';
import { systemDarkMode } from '../lib/darkMode';
import { rendererSwitch } from '../components/terminal/live';
import { createXterm } from '../components/terminal/xterm';
import { settingsStore } from '../stores/settings';

export async function mountBareTerminal(root: HTMLElement, params: URLSearchParams): Promise<void> {
  const id = params.get('id') ?? 'bare';
  root.style.cssText = 'position:fixed;inset:0';
  const renderer = params.get('renderer');
  if (renderer === 'webgl' || renderer === 'dom') rendererSwitch.forced = renderer;
  const term = createXterm(id)(root, emulatorLook(settingsStore.getState().values, systemDarkMode.isDark()));
  term.fit();
  term.onData((data) => void pty_write(id, data).catch(() => {}));
  new ResizeObserver(() => term.fit()).observe(root);
  await pty_spawn({ id, cwd: params.get('cwd') ?? '/', cmd: params.get('cmd') ?? 'cat', cols: term.cols, rows: term.rows });
  await pty_attach(id, openByteChannel((bytes) => term.write(bytes)));
  term.focus();
}
