// The panel's emulator: xterm.js with the fit add-on, rendering through WebGL where the web view
// draws it on a graphics processor and through xterm's DOM renderer otherwise. At most one WebGL
// context lives: one panel is mounted at a time, and a new one takes the context from an old one
// still disposing.

import { FitAddon } from '@xterm/addon-fit';
import { WebglAddon } from '@xterm/addon-webgl';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { pickRenderer, SCROLLBACK } from '../../lib/terminal';
import type { Emulator, EmulatorFactory, EmulatorTheme } from './connection';
import { liveTerminals, loseContext, probeWebgl, rendererSwitch } from './live';
import { keepStyleTexts } from './styleText';

let liveWebgl: { addon: WebglAddon; canvases: HTMLCanvasElement[] } | null = null;

function disposeWebgl(live: { addon: WebglAddon; canvases: HTMLCanvasElement[] } | null) {
  if (!live) return;
  if (liveWebgl === live) liveWebgl = null;
  try {
    live.addon.dispose();
  } catch {
    // Already gone with a lost context.
  }
  live.canvases.forEach(loseContext);
  live.canvases.length = 0;
}

export const createXterm =
  (id: string): EmulatorFactory =>
  (host: HTMLElement, look: EmulatorTheme): Emulator => {
    const started = performance.now();
    const term = new Terminal({
      ...look,
      cursorBlink: true,
      scrollback: SCROLLBACK,
      macOptionIsMeta: true,
      allowProposedApi: true,
    });
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.open(host);
    const screen = term.element?.querySelector('.xterm-screen');
    const rowFont = () => ({
      fontFamily: term.options.fontFamily ?? look.fontFamily,
      fontSize: term.options.fontSize ?? look.fontSize,
    });
    const stopKeeping = screen ? keepStyleTexts(screen, rowFont) : () => {};

    let webgl: { addon: WebglAddon; canvases: HTMLCanvasElement[] } | null = null;
    if (pickRenderer(probeWebgl(), rendererSwitch.forced) === 'webgl') {
      disposeWebgl(liveWebgl);
      try {
        const addon = new WebglAddon();
        const before = new Set(host.querySelectorAll('canvas'));
        term.loadAddon(addon);
        const live = { addon, canvases: [...host.querySelectorAll('canvas')].filter((c) => !before.has(c)) };
        addon.onContextLoss(() => {
          disposeWebgl(live);
          webgl = null;
        });
        webgl = live;
        liveWebgl = live;
      } catch (error) {
        console.warn('WebGL renderer unavailable, falling back to DOM renderer', error);
      }
    }
    liveTerminals.set(id, { term, renderer: () => (webgl ? 'webgl' : 'dom'), setupMs: performance.now() - started });

    const safeFit = () => {
      try {
        fit.fit();
      } catch {
        // A host without a size yet (hidden, detached) keeps the last grid.
      }
    };

    return {
      get cols() {
        return term.cols;
      },
      get rows() {
        return term.rows;
      },
      write: (data, done) => term.write(data, done),
      paste: (text) => term.paste(text),
      focus: () => term.focus(),
      getSelection: () => term.getSelection(),
      onData: (l) => term.onData(l),
      onBinary: (l) => term.onBinary(l),
      onResize: (l) => term.onResize(l),
      setKeyHandler: (h) => term.attachCustomKeyEventHandler(h),
      setLinkHandler(h) {
        term.options.linkHandler = { activate: (_e, text) => h(text), allowNonHttpProtocols: true };
      },
      applyLook(next) {
        term.options.theme = next.theme;
        term.options.fontFamily = next.fontFamily;
        term.options.fontSize = next.fontSize;
        term.options.lineHeight = next.lineHeight;
        term.options.cursorStyle = next.cursorStyle;
      },
      fit: safeFit,
      dispose() {
        if (liveTerminals.get(id)?.term === term) liveTerminals.delete(id);
        stopKeeping();
        disposeWebgl(webgl);
        webgl = null;
        term.dispose();
      },
    };
  };
