// The panel's emulator: xterm.js with the fit add-on, rendering through WebGL where the web view
// draws it on a graphics processor and through xterm's DOM renderer otherwise.
//
// One panel is mounted at a time, so one emulator serves them all: a panel that goes hands its
// terminal back reset (buffers, modes and selection dropped), and the next panel moves it into its
// own host. That skips the terminal's DOM, font measuring and renderer set-up on every tab switch,
// and at most one WebGL context ever lives. A terminal still parsing output when its panel goes is
// disposed instead, since its queued writes would land in the next tab.

import { FitAddon } from '@xterm/addon-fit';
import { WebglAddon } from '@xterm/addon-webgl';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { inShell } from '../../bridge';
import { followShellZoom, screenPixelRatio } from '../../flows/pageZoom';
import { pickRenderer, SCROLLBACK, type TerminalRenderer } from '../../lib/terminal';
import type { Emulator, EmulatorFactory, EmulatorTheme } from './connection';
import { liveTerminals, loseContext, probeWebgl, rendererSwitch } from './live';
import { MIDDLE, middleClick, SelectionEnds } from './primary';
import { keepStyleTexts } from './styleText';

interface Webgl {
  addon: WebglAddon;
  canvases: HTMLCanvasElement[];
}

interface Made {
  term: Terminal;
  fit: FitAddon;
  element: HTMLDivElement; // moves from host to host
  wanted: TerminalRenderer;
  webgl: Webgl | null;
  lostContext: boolean;
  pending: number; // writes not parsed yet
  look: EmulatorTheme | null;
  pasting: boolean; // while a paste's text goes out as data
  pointer: PointerListeners; // the panel's, while it holds the terminal
  stopKeeping(): void; // ends the guard over the renderer's style sheets
  stopGuarding(): void; // ends the guard over the hidden text box
  stopWatching(): void; // ends the watch over the pointer
  stopZooming(): void; // ends the watch over the page's zoom
}

interface PointerListeners {
  pastePrimary: Set<() => void>;
  selected: Set<(text: string) => void>;
}

let free: Made | null = null;

function disposeWebgl(live: Webgl | null) {
  if (!live) return;
  try {
    live.addon.dispose();
  } catch {
    // Already gone with a lost context.
  }
  live.canvases.forEach(loseContext);
  live.canvases.length = 0;
}

function destroy(made: Made) {
  disposeWebgl(made.webgl);
  made.webgl = null;
  made.stopKeeping();
  made.stopGuarding();
  made.stopWatching();
  made.stopZooming();
  made.term.dispose();
  made.element.remove();
}

function make(host: HTMLElement, wanted: TerminalRenderer, look: EmulatorTheme): Made {
  const element = document.createElement('div');
  element.style.cssText = 'position:absolute;inset:0';
  host.appendChild(element);
  const term = new Terminal({
    ...look,
    cursorBlink: true,
    scrollback: SCROLLBACK,
    macOptionIsMeta: true,
    allowProposedApi: true,
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.open(element);
  const screen = term.element?.querySelector('.xterm-screen');
  const rowFont = () => ({
    fontFamily: term.options.fontFamily ?? look.fontFamily,
    fontSize: term.options.fontSize ?? look.fontSize,
  });
  const stopKeeping = screen ? keepStyleTexts(screen, rowFont) : () => {};
  const made: Made = {
    term,
    fit,
    element,
    wanted,
    webgl: null,
    lostContext: false,
    pending: 0,
    look,
    pasting: false,
    pointer: { pastePrimary: new Set(), selected: new Set() },
    stopKeeping,
    stopGuarding: () => {},
    stopWatching: () => {},
    stopZooming: () => {},
  };
  made.stopGuarding = guardInputBox(term, (text) => paste(made, text));
  made.stopWatching = watchPointer(term, made.pointer);
  if (wanted === 'webgl') {
    // Outside our window (a browser at the dev server) devicePixelRatio counts the zoom itself.
    if (inShell()) made.stopZooming = drawAtScreenPixels(term);
    try {
      const addon = new WebglAddon();
      const before = new Set(element.querySelectorAll('canvas'));
      term.loadAddon(addon);
      const live = { addon, canvases: [...element.querySelectorAll('canvas')].filter((c) => !before.has(c)) };
      addon.onContextLoss(() => {
        disposeWebgl(live);
        made.webgl = null;
        made.lostContext = true;
      });
      made.webgl = live;
    } catch (error) {
      console.warn('WebGL renderer unavailable, falling back to DOM renderer', error);
    }
  }
  return made;
}

// The WebGL renderer sizes its canvases and draws its glyphs by the browser service's pixel ratio,
// which is the page's devicePixelRatio: under WebKitGTK's zoom for the desktop's text scale that
// is fewer pixels than the canvas covers on the screen, and the canvas is scaled up, blurred. Its
// ratio here counts the zoom; a change of the zoom (the text scale changed while the window is
// open) redraws it at the new one, as a change of devicePixelRatio does.
interface BrowserService {
  dpr: number;
  _onDprChange?: { fire(ratio: number): void };
}

function drawAtScreenPixels(term: Terminal): () => void {
  const service = (term as unknown as { _core?: { _coreBrowserService?: BrowserService } })._core?._coreBrowserService;
  if (!service || typeof service._onDprChange?.fire !== 'function') {
    console.warn('xterm browser service not found: the terminal draws at devicePixelRatio, blurred under a zoom');
    return () => {};
  }
  const changed = service._onDprChange;
  Object.defineProperty(service, 'dpr', { configurable: true, get: screenPixelRatio });
  let last = screenPixelRatio();
  const update = () => {
    const next = screenPixelRatio();
    if (next === last) return;
    last = next;
    changed.fire(next);
  };
  // The page's own measure of the zoom follows the window's size.
  window.addEventListener('resize', update);
  const unfollow = followShellZoom(update);
  return () => {
    window.removeEventListener('resize', update);
    unfollow();
  };
}

// xterm takes text typed through the input method as the difference between its hidden text box's
// value before and after the key, and leaves in the box whatever the web view inserted there: the
// text of keys it already sent, the input method's text, and a paste (xterm sends the clipboard's
// text, but lets the web view insert it as well). A later key's difference then sends that text
// again (the box turns spaces into no-break spaces, so the old value is no longer found in the
// new one), and a large paste left in the box makes every later key slow. So a paste is taken
// here with the web view's insertion prevented, and the box is emptied once its text has gone out
// as data: at the data, and at an insertion that comes after the key's data. A composition keeps
// its text in the box until it ends.
//
// At a middle click the web view pastes into the box as well, with other text than the X selection
// (watchPointer pastes that): a paste while the middle button is handled is dropped.
function guardInputBox(term: Terminal, pasteText: (text: string) => void): () => void {
  const box = term.textarea;
  const element = term.element;
  if (!box || !element) return () => {};
  let composing = false;
  let sent = false; // the key being handled has gone out as data
  let middle = false; // from a middle press to the end of its release's handling
  const listeners: [EventTarget, string, (e: Event) => void, boolean][] = [
    [box, 'compositionstart', () => (composing = true), false],
    [box, 'compositionend', () => (composing = false), false],
    [element, 'mousedown', (e) => (middle = (e as MouseEvent).button === MIDDLE), true],
    [
      window,
      'mouseup',
      (e) => {
        if (middle && (e as MouseEvent).button === MIDDLE) setTimeout(() => (middle = false), 0);
      },
      true,
    ],
    [element, 'keydown', () => (sent = false), true],
    [element, 'keyup', () => (sent = false), true],
    [
      box,
      'input',
      () => {
        if (sent && !composing) box.value = '';
      },
      false,
    ],
    [
      element,
      'paste',
      (e) => {
        e.preventDefault();
        e.stopPropagation();
        const text = (e as ClipboardEvent).clipboardData?.getData('text/plain');
        if (text && !middle) pasteText(text);
      },
      true,
    ],
  ];
  for (const [target, type, listener, capture] of listeners) target.addEventListener(type, listener, capture);
  const data = term.onData(() => {
    sent = true;
    if (!composing) box.value = '';
  });
  return () => {
    data.dispose();
    for (const [target, type, listener, capture] of listeners) target.removeEventListener(type, listener, capture);
  };
}

// The X selection and the links under the pointer. On Linux xterm puts a mouse selection's text
// into its hidden text box and selects it there, for the web view to make it the X selection; but
// the web view takes the text as the box draws it, without its runs of blanks, tabs and line
// breaks. So the box is never selected (and left empty), and the panel writes the selection itself
// where it ends, with the copy key's text.
//
// xterm finds the links of the row under the pointer when the pointer comes to it and keeps them
// until it leaves the row: a link printed under a resting pointer was neither shown nor opened.
// They are looked for again when the row is drawn anew and at a press.
function watchPointer(term: Terminal, listeners: PointerListeners): () => void {
  const element = term.element;
  const box = term.textarea;
  if (!element || !box) return () => {};
  box.select = () => {
    box.value = '';
  };
  const reports = () => term.modes.mouseTrackingMode !== 'none';
  const ends = new SelectionEnds();
  const links = linkifierOf(term);
  const down = (e: MouseEvent) => {
    ends.press(e, reports());
    if (links && !links._currentLink) lookForLinks(links, e);
    const middle = middleClick(e, reports());
    if (middle === null || middle === 'report') return;
    // The web view's own paste of the selection, and its moving of the caret.
    e.preventDefault();
    if (middle === 'paste') listeners.pastePrimary.forEach((l) => l());
  };
  // After xterm's own handler on the document, which ends its selection.
  const up = (e: MouseEvent) => {
    const text = ends.release(e, () => term.getSelection());
    if (text !== null) listeners.selected.forEach((l) => l(text));
  };
  element.addEventListener('mousedown', down, true);
  window.addEventListener('mouseup', up);
  const selection = term.onSelectionChange(() => ends.change());
  const rendered = term.onRender(({ start, end }) => {
    const cell = links?._lastBufferCell;
    if (!links || !cell || links._isMouseOut || links._currentLink || !links._lastMouseEvent) return;
    const row = cell.y - 1 - term.buffer.active.viewportY;
    if (row >= start && row <= end) lookForLinks(links, links._lastMouseEvent);
  });
  return () => {
    selection.dispose();
    rendered.dispose();
    element.removeEventListener('mousedown', down, true);
    window.removeEventListener('mouseup', up);
  };
}

// The parts of xterm's link finder that keep the pointer's row and its links (not public).
interface Linkifier {
  _currentLink?: unknown;
  _lastMouseEvent?: MouseEvent;
  _lastBufferCell?: { x: number; y: number };
  _activeLine: number;
  _isMouseOut: boolean;
  _handleMouseMove(e: MouseEvent): void;
}

function linkifierOf(term: Terminal): Linkifier | null {
  const found = (term as unknown as { _core?: { linkifier?: Partial<Linkifier> } })._core?.linkifier;
  const usable = found && typeof found._handleMouseMove === 'function' && '_activeLine' in found && '_isMouseOut' in found;
  if (!usable) console.warn('xterm link finder not found: links printed under the pointer show on its next move');
  return usable ? (found as Linkifier) : null;
}

// Forgets the links found for the pointer's row and looks for them at `e`'s cell.
function lookForLinks(links: Linkifier, e: MouseEvent) {
  links._activeLine = -1;
  links._lastBufferCell = undefined;
  links._handleMouseMove(e);
}

function paste(made: Made, text: string) {
  made.pasting = true;
  try {
    made.term.paste(text);
  } finally {
    made.pasting = false;
  }
}

function applyLook(made: Made, next: EmulatorTheme) {
  const options = made.term.options;
  const last = made.look;
  if (!last || JSON.stringify(last.theme) !== JSON.stringify(next.theme)) options.theme = next.theme;
  if (last?.fontFamily !== next.fontFamily) options.fontFamily = next.fontFamily;
  if (last?.fontSize !== next.fontSize) options.fontSize = next.fontSize;
  if (last?.lineHeight !== next.lineHeight) options.lineHeight = next.lineHeight;
  if (last?.cursorStyle !== next.cursorStyle) options.cursorStyle = next.cursorStyle;
  made.look = next;
}

// The free terminal when it draws with the renderer a new one would get, else a new one.
function acquire(host: HTMLElement, look: EmulatorTheme): Made {
  const wanted = pickRenderer(probeWebgl(), rendererSwitch.forced);
  const reused = free;
  free = null;
  if (reused && reused.wanted === wanted && !reused.lostContext) {
    host.appendChild(reused.element);
    applyLook(reused, look);
    return reused;
  }
  if (reused) destroy(reused);
  return make(host, wanted, look);
}

function release(made: Made) {
  made.element.remove();
  if (made.pending > 0 || made.lostContext || free) {
    destroy(made);
    return;
  }
  made.term.attachCustomKeyEventHandler(() => true);
  made.term.options.linkHandler = null;
  made.pointer.pastePrimary.clear();
  made.pointer.selected.clear();
  made.term.reset();
  // A program may have switched blinking off; the next tab starts with the default.
  made.term.options.cursorBlink = true;
  free = made;
}

function listen<T>(listeners: Set<T>, listener: T) {
  listeners.add(listener);
  return { dispose: () => listeners.delete(listener) };
}

export const createXterm =
  (id: string): EmulatorFactory =>
  (host: HTMLElement, look: EmulatorTheme): Emulator => {
    const started = performance.now();
    const made = acquire(host, look);
    const { term, fit } = made;
    liveTerminals.set(id, {
      term,
      renderer: () => (made.webgl ? 'webgl' : 'dom'),
      setupMs: performance.now() - started,
      steps: { created: started },
    });
    let released = false;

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
      write(data, done) {
        made.pending++;
        term.write(data, () => {
          made.pending--;
          done?.();
        });
      },
      paste: (text) => paste(made, text),
      focus: () => term.focus(),
      getSelection: () => term.getSelection(),
      onData: (l) => term.onData((data) => l(data, made.pasting)),
      onBinary: (l) => term.onBinary(l),
      onResize: (l) => term.onResize(l),
      setKeyHandler: (h) => term.attachCustomKeyEventHandler(h),
      onPastePrimary: (l) => listen(made.pointer.pastePrimary, l),
      onSelected: (l) => listen(made.pointer.selected, l),
      setLinkHandler(h) {
        term.options.linkHandler = { activate: (_e, text) => h(text), allowNonHttpProtocols: true };
      },
      applyLook: (next) => applyLook(made, next),
      fit: safeFit,
      dispose() {
        if (released) return;
        released = true;
        if (liveTerminals.get(id)?.term === term) liveTerminals.delete(id);
        release(made);
      },
    };
  };
