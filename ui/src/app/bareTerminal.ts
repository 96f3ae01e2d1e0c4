// Under automation only: a page holding nothing but one terminal, with the application's own
// emulator (xterm.js, its add-ons, the same renderer choice). Benchmarks load it beside the
// application's page to tell the page's own share of a keystroke from the emulator's and the
// core's. With `echo=page` the page echoes each key itself after `delay` milliseconds (the core's
// own echo time), the floor nothing but the emulator and the web view can beat; otherwise it
// echoes through a terminal of the core, over the same bridge as the application. `width` and
// `height` (CSS pixels) give it the size of the application's terminal.

import { openPacedByteChannel, pty_attach, pty_spawn, pty_write } from '../bridge';
import { emulatorLook } from '../components/terminal/connection';
import { systemDarkMode } from '../lib/darkMode';
import { askSoftwareGraphics, rendererSwitch } from '../components/terminal/live';
import { createXterm } from '../components/terminal/xterm';
import { settingsStore } from '../stores/settings';

export async function mountBareTerminal(root: HTMLElement, params: URLSearchParams): Promise<void> {
  const id = params.get('id') ?? 'bare';
  const width = Number(params.get('width'));
  const height = Number(params.get('height'));
  root.style.cssText =
    width > 0 && height > 0 ? `position:fixed;left:0;top:0;width:${width}px;height:${height}px` : 'position:fixed;inset:0';
  const renderer = params.get('renderer');
  if (renderer === 'webgl' || renderer === 'dom') rendererSwitch.forced = renderer;
  await askSoftwareGraphics();
  const term = createXterm(id)(root, emulatorLook(settingsStore.getState().values, systemDarkMode.isDark()));
  term.fit();
  new ResizeObserver(() => term.fit()).observe(root);
  if (params.get('echo') === 'page') {
    const delay = Number(params.get('delay') ?? 0);
    term.onData((data) => void setTimeout(() => term.write(data), delay));
    term.focus();
    return;
  }
  term.onData((data) => void pty_write(id, data).catch(() => {}));
  await pty_spawn({ id, cwd: params.get('cwd') ?? '/', cmd: params.get('cmd') ?? 'cat', cols: term.cols, rows: term.rows });
  await pty_attach(id, openPacedByteChannel((bytes, parsed) => term.write(bytes, parsed)));
  term.focus();
}
