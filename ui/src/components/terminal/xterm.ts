// The panel's emulator: xterm.js with the fit add-on, rendering through WebGL where the web view
// draws it on a graphics processor and through xterm's DOM renderer otherwise. At most one WebGL
// context lives: one panel is mounted at a time, and a new one takes the context from an old one
// still disposing.

import { FitAddon } from '@xterm/addon-fit';
import { WebglAddon } from '@xterm/addon-webgl';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { pickRenderer, SCROLLBACK, type TerminalRenderer, type WebglProbe } from '../../lib/terminal';
import type { Emulator, EmulatorFactory, EmulatorTheme } from './connection';

let liveWebgl: { addon: WebglAddon; canvases: HTMLCanvasElement[] } | null = null;

// Under automation the page can force a renderer before a panel mounts.
export const rendererSwitch: { forced: TerminalRenderer | null } = { forced: null };

export interface LiveTerminal {
  term: Terminal;
  renderer(): TerminalRenderer;
  setupMs: number; // making the emulator, its add-ons and renderer
}
export const liveTerminals = new Map<string, LiveTerminal>();

// A WebGL context's memory (its drawing buffer, the glyph atlas textures) goes only when the
// context does, and a detached canvas is collected late; losing the context frees it at once.
function loseContext(canvas: HTMLCanvasElement) {
  const gl = canvas.getContext('webgl2');
  gl?.getExtension('WEBGL_lose_context')?.loseContext();
  canvas.width = 0;
  canvas.height = 0;
}

let probed: WebglProbe | null = null;
function probeWebgl(): WebglProbe {
  if (probed) return probed;
  const canvas = document.createElement('canvas');
  const gl = canvas.getContext('webgl2');
  let renderer: string | null = null;
  if (gl) {
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    if (info) renderer = String(gl.getParameter(info.UNMASKED_RENDERER_WEBGL) ?? '');
    loseContext(canvas);
  }
  probed = { webgl2: gl !== null, renderer };
  return probed;
}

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
      setWebgl(on: boolean | null): void;
      selectAll(id?: string): void;
      raw(id?: string): Terminal | null;
      setupMs(id?: string): number | null;
      probe(): WebglProbe;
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
      rendererSwitch.forced = on === null ? null : on ? 'webgl' : 'dom';
    },
    selectAll: (id) => pick(id)?.term.selectAll(),
    raw: (id) => pick(id)?.term ?? null,
    setupMs: (id) => pick(id)?.setupMs ?? null,
    probe: probeWebgl,
  };
}
