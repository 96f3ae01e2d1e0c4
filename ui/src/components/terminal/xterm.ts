// The panel's emulator: xterm.js with the fit add-on, rendering through WebGL where the web view
// offers it and through xterm's DOM renderer otherwise. At most one WebGL context lives: one
// panel is mounted at a time, and a new one takes the context from an old one still disposing.

import { FitAddon } from '@xterm/addon-fit';
import { WebglAddon } from '@xterm/addon-webgl';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { SCROLLBACK } from '../../lib/terminal';
import type { Emulator, EmulatorFactory, EmulatorTheme } from './connection';

let liveWebgl: WebglAddon | null = null;

// Under automation the page can switch WebGL off before a panel mounts, to test the fallback.
export const rendererSwitch = { webgl: true };

export interface LiveTerminal {
  term: Terminal;
  renderer(): 'webgl' | 'dom';
}
export const liveTerminals = new Map<string, LiveTerminal>();

function disposeWebgl(addon: WebglAddon | null) {
  if (!addon) return;
  if (liveWebgl === addon) liveWebgl = null;
  try {
    addon.dispose();
  } catch {
    // Already gone with a lost context.
  }
}

export const createXterm =
  (id: string): EmulatorFactory =>
  (host: HTMLElement, look: EmulatorTheme): Emulator => {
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

    let webgl: WebglAddon | null = null;
    if (rendererSwitch.webgl) {
      disposeWebgl(liveWebgl);
      try {
        const addon = new WebglAddon();
        term.loadAddon(addon);
        addon.onContextLoss(() => {
          disposeWebgl(addon);
          webgl = null;
        });
        webgl = addon;
        liveWebgl = addon;
      } catch (error) {
        console.warn('WebGL renderer unavailable, falling back to DOM renderer', error);
      }
    }
    liveTerminals.set(id, { term, renderer: () => (webgl ? 'webgl' : 'dom') });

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
        disposeWebgl(webgl);
        webgl = null;
        term.dispose();
      },
    };
  };

declare global {
  interface Window {
    __tavrickTerminals?: {
      text(id?: string): string | null;
      renderer(id?: string): 'webgl' | 'dom' | null;
      ids(): string[];
      setWebgl(on: boolean): void;
      selectAll(id?: string): void;
      raw(id?: string): Terminal | null;
    };
  }
}

// Under automation only: end-to-end tests read what a terminal shows and how it renders.
if (typeof navigator !== 'undefined' && navigator.webdriver) {
  const pick = (id?: string) => (id ? liveTerminals.get(id) : [...liveTerminals.values()].at(-1));
  window.__tavrickTerminals = {
    text(id) {
      const live = pick(id);
      if (!live) return null;
      const buffer = live.term.buffer.active;
      const lines: string[] = [];
      for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i)?.translateToString(true) ?? '');
      return lines.join('\n').replace(/\n+$/, '');
    },
    renderer: (id) => pick(id)?.renderer() ?? null,
    ids: () => [...liveTerminals.keys()],
    setWebgl(on) {
      rendererSwitch.webgl = on;
    },
    selectAll: (id) => pick(id)?.term.selectAll(),
    raw: (id) => pick(id)?.term ?? null,
  };
}
