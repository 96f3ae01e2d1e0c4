// The terminals on screen and the renderer choice, apart from the emulator's own chunk: the
// automation hook below must be there before any terminal is.

import type { Terminal } from '@xterm/xterm';
import { graphicsSoftware, inShell } from '../../bridge';
import type { TerminalRenderer, WebglProbe } from '../../lib/terminal';
import { liveTerminals, type TerminalStep } from './registry';

export { liveTerminals } from './registry';

// Under automation the page can force a renderer before a panel mounts.
export const rendererSwitch: { forced: TerminalRenderer | null } = { forced: null };

// A WebGL context's memory (its drawing buffer, the glyph atlas textures) goes only when the
// context does, and a detached canvas is collected late; losing the context frees it at once.
export function loseContext(canvas: HTMLCanvasElement) {
  const gl = canvas.getContext('webgl2');
  gl?.getExtension('WEBGL_lose_context')?.loseContext();
  canvas.width = 0;
  canvas.height = 0;
}

// Asked of the window's process with the terminal's chunk, off the page's start-up: the chunk's
// loader waits for the answer. A panel made without it goes by the web view's own word.
let software: boolean | null = null;
let asked: Promise<void> | null = null;
export function askSoftwareGraphics(): Promise<void> {
  if (!inShell()) return Promise.resolve();
  return (asked ??= graphicsSoftware().then(
    (s) => void (software = s),
    () => {},
  ));
}

let probed: Omit<WebglProbe, 'software'> | null = null;
export function probeWebgl(): WebglProbe {
  if (probed) return { ...probed, software };
  const canvas = document.createElement('canvas');
  const gl = canvas.getContext('webgl2');
  let renderer: string | null = null;
  if (gl) {
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    if (info) renderer = String(gl.getParameter(info.UNMASKED_RENDERER_WEBGL) ?? '');
    loseContext(canvas);
  }
  probed = { webgl2: gl !== null, renderer };
  return { ...probed, software };
}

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
      steps(id?: string): (Partial<Record<TerminalStep, number>> & { bytes?: number }) | null;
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
    steps(id) {
      const live = pick(id);
      return live ? { ...live.steps, bytes: live.firstChunk } : null;
    },
    probe: probeWebgl,
  };
}
