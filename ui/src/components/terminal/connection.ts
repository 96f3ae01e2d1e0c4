// One mounted terminal: an emulator bound to the core's pseudo-terminal of the same id. It lists,
// spawns when the core holds none, attaches to the buffered and live output, sends input and
// sizes, and tears everything down again; the process keeps running in the core.

import {
  copyText,
  errorDetail,
  holdSubscription,
  inShell,
  onDragDrop,
  open_in_app,
  openPacedByteChannel,
  pasteIntoFocus,
  pty_attach,
  pty_detach,
  pty_list,
  pty_repaint,
  pty_resize,
  pty_spawn,
  pty_write,
  readPrimary,
  revealInFinder,
  type Channel,
  type DragDropEvent,
  type SettingsMap,
  writePrimary,
} from '../../bridge';
import { shallow } from 'zustand/shallow';
import { systemDarkMode, type DarkMode } from '../../lib/darkMode';
import { openLink } from '../../flows/links';
import { screenPixelRatio } from '../../flows/pageZoom';
import { toastError } from '../../stores/toasts';
import { keyFor } from '../../lib/keys';
import { resolveTheme, terminalColors, terminalPrefs } from '../../lib/settings';
import {
  NOT_READING,
  NOTICE_MS,
  NUDGE_MS,
  OutputPacer,
  RefusedInput,
  type RefusedKind,
  ResizeQueue,
  SCROLLBACK,
  SHIFT_ENTER,
  droppedPathsText,
  nudgeColumns,
  onlyTerminalReplies,
  sessionIdOf,
} from '../../lib/terminal';
import { attentionStore } from '../../stores/attention';
import { markStep } from './registry';
import { ReplayAnswers, ReplaySplit } from './replay';
import { sessionsStore, spawnInFlight } from '../../stores/sessions';
import { settingsStore } from '../../stores/settings';

export interface TerminalSession {
  id: string;
  cwd: string;
  cmd: string;
  args: string[];
}

interface Disposable {
  dispose(): void;
}

export interface EmulatorTheme {
  theme: ReturnType<typeof terminalColors>;
  fontFamily: string;
  fontSize: number;
  lineHeight: number;
  cursorStyle: 'block' | 'bar' | 'underline';
}

// What the panel needs of an emulator; xterm.js in the app, a stand-in in tests.
export interface Emulator {
  readonly cols: number;
  readonly rows: number;
  write(data: Uint8Array | string, done?: () => void): void;
  paste(text: string): void;
  focus(): void;
  getSelection(): string;
  // `pasted` marks the text of a paste.
  onData(listener: (data: string, pasted?: boolean) => void): Disposable;
  onBinary(listener: (data: string) => void): Disposable;
  onResize(listener: (size: { cols: number; rows: number }) => void): Disposable;
  setKeyHandler(handler: (event: KeyboardEvent) => boolean): void;
  setLinkHandler(handler: (text: string) => void): void;
  // A middle click that pastes the X selection (PRIMARY).
  onPastePrimary(listener: () => void): Disposable;
  // A selection the user has finished, with the text the copy key copies: PRIMARY's.
  onSelected(listener: (text: string) => void): Disposable;
  applyLook(look: EmulatorTheme): void;
  fit(): void;
  dispose(): void;
}

export type EmulatorFactory = (host: HTMLElement, look: EmulatorTheme) => Emulator;

function drawnPrefs(values: SettingsMap) {
  const { claudeTheme: _launchOnly, ...drawn } = terminalPrefs(values);
  return drawn;
}

export function emulatorLook(values: SettingsMap, dark: boolean): EmulatorTheme {
  const prefs = terminalPrefs(values);
  return {
    theme: terminalColors(resolveTheme(prefs.theme, dark)),
    fontFamily: prefs.fontFamily,
    fontSize: prefs.fontSize,
    lineHeight: prefs.lineHeight,
    cursorStyle: prefs.cursorStyle,
  };
}

// Entries of the key table that mean something else outside a terminal; inside it they are the
// program's keys.
const programKeys = new Set(['undo', 'redo', 'cut', 'copy', 'paste', 'select-all', 'submit-prompt']);

// In front of the replay that rebuilds the emulator with its scrollback: a full reset (RIS), then
// synchronized output, which keeps the screen drawn as it was until the replay's end switches it
// off again; in between the replay is parsed in slices that leave the page free for keys.
const REBUILD = new TextEncoder().encode('\x1bc\x1b[?2026h');
const REBUILT = new TextEncoder().encode('\x1b[?2026l');
const SLICE = 64 * 1024;

// Runs `work` once the next frame has been drawn.
const afterFrame = (work: () => void) =>
  typeof requestAnimationFrame === 'undefined' ? setTimeout(work, 0) : requestAnimationFrame(() => setTimeout(work, 0));

const redLine = (text: string) => `\r\n\x1b[31m${text}\x1b[0m`;

async function followLink(text: string): Promise<void> {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return;
  }
  if (['http:', 'https:', 'mailto:'].includes(url.protocol)) {
    await openLink(text);
    return;
  }
  if (url.protocol !== 'file:' || url.pathname.length <= 1) return;
  const path = decodeURIComponent(url.pathname);
  const opener = settingsStore.getState().openers[0];
  if (opener) {
    await open_in_app(opener.path, path).catch((e) => toastError(`Cannot open in ${opener.name}`, errorDetail(e)));
    return;
  }
  await revealInFinder(path).catch((e) => toastError('Cannot open the file manager', errorDetail(e)));
}

interface MountOptions {
  host: HTMLElement;
  session: TerminalSession;
  onSpawned?: () => void;
  onDropHover?: (over: boolean) => void;
  // The notice over the terminal that its input was refused; null when it ends.
  onNotice?: (refused: RefusedKind | null) => void;
  createEmulator: EmulatorFactory;
  darkMode?: DarkMode;
}

interface MountedTerminal {
  emulator: Emulator;
  // Settles when the connection sequence has ended (attached, failed or torn down).
  connected: Promise<void>;
  teardown(): void;
}


export function mountTerminal({
  host,
  session,
  onSpawned,
  onDropHover = () => {},
  onNotice = () => {},
  createEmulator,
  darkMode = systemDarkMode,
}: MountOptions): MountedTerminal {
  const id = session.id;
  const numeric = sessionIdOf(id);
  let tornDown = false;
  let nudgeTimer: ReturnType<typeof setTimeout> | null = null;
  let channel: Channel<Uint8Array> | null = null;
  let retiring: Channel<Uint8Array> | null = null; // the screen's channel until the full replay comes
  const undo: (() => void)[] = [];

  const term = createEmulator(host, emulatorLook(settingsStore.getState().values, darkMode.isDark()));
  const answers = new ReplayAnswers(term);

  // A selection drag must not outlive the emulator that started it.
  let buttonHeld = false;
  const down = () => {
    buttonHeld = true;
  };
  const up = () => {
    buttonHeld = false;
  };
  host.addEventListener('mousedown', down, true);
  document.addEventListener('mouseup', up, true);

  term.fit();

  const inputAllowed = () => numeric === null || !(numeric in sessionsStore.getState().exited);
  const write = inputWriter(id, (refused) => {
    if (!tornDown) onNotice(refused);
  });

  term.setKeyHandler((e) => {
    if (e.type !== 'keydown') return true;
    const bound = keyFor(e);
    if (bound === 'terminal-copy') {
      e.preventDefault();
      const selection = term.getSelection();
      if (selection) copyText(selection).catch(() => console.warn('Cannot copy the selection'));
      return false;
    }
    if (bound === 'terminal-paste') {
      e.preventDefault();
      if (inShell()) pasteIntoFocus().catch(() => {});
      else void navigator.clipboard?.readText().then((text) => term.paste(text), () => {});
      return false;
    }
    if (e.key === 'Enter' && e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey) {
      e.preventDefault();
      if (inputAllowed()) write(SHIFT_ENTER);
      return false;
    }
    // The application's own shortcuts stay the application's; every other key is the program's.
    return bound === null || programKeys.has(bound);
  });
  term.setLinkHandler((text) => void followLink(text));

  const resizes = new ResizeQueue(({ cols, rows, repaint }) =>
    repaint ? pty_repaint(id, cols, rows) : pty_resize(id, cols, rows),
  );
  const subscriptions = [
    answers.onData((data, pasted) => {
      if (!inputAllowed()) return;
      if (numeric !== null && !onlyTerminalReplies(data)) void attentionStore.getState().resolveSession(numeric);
      write(data, pasted);
    }),
    term.onBinary((data) => {
      if (inputAllowed()) write(data);
    }),
    term.onResize(({ cols, rows }) => resizes.enqueue({ cols, rows, repaint: false })),
    // The X selection, as the shell keeps it; a plain browser gives the page none.
    term.onSelected((text) => {
      if (inShell()) writePrimary(text).catch(() => console.warn('Cannot set the X selection'));
    }),
    term.onPastePrimary(() => {
      if (!inShell()) return;
      readPrimary().then(
        (text) => {
          if (text && !tornDown) term.paste(text);
        },
        () => console.warn('Cannot read the X selection'),
      );
    }),
  ];
  undo.push(() => subscriptions.forEach((s) => s.dispose()));

  undo.push(darkMode.subscribe(() => term.applyLook(emulatorLook(settingsStore.getState().values, darkMode.isDark()))));
  // Only the keys the emulator draws with re-apply the look; the fit sends the new grid on.
  undo.push(
    settingsStore.subscribe((s, before) => {
      if (s.values === before.values || shallow(drawnPrefs(s.values), drawnPrefs(before.values))) return;
      term.applyLook(emulatorLook(s.values, darkMode.isDark()));
      term.fit();
    }),
  );
  undo.push(
    sessionsStore.subscribe((s, before) => {
      const request = s.focusRequest;
      if (request && request !== before.focusRequest && String(request.sessionId) === id) term.focus();
    }),
  );

  if (typeof ResizeObserver !== 'undefined') {
    const observer = new ResizeObserver(() => term.fit());
    observer.observe(host);
    undo.push(() => observer.disconnect());
  }

  if (inShell()) undo.push(watchDrops(host, term, () => tornDown, onDropHover));

  let firstParsed = () => {};
  const parsed = new Promise<void>((resolve) => (firstParsed = resolve));
  const pacer = new OutputPacer({
    write: (data, done, replayed) =>
      answers.write(data, replayed, () => {
        markStep(id, 'parsed');
        firstParsed();
        done();
      }),
  });

  const nudge = () => {
    resizes.enqueue({ cols: nudgeColumns(term.cols), rows: term.rows, repaint: true });
    nudgeTimer = setTimeout(() => {
      nudgeTimer = null;
      resizes.enqueue({ cols: term.cols, rows: term.rows, repaint: true });
    }, NUDGE_MS);
  };

  const listed = async () => (await pty_list()).some((t) => t.id === id);
  // Attaches `to`; as many of its first bytes as the reply says are the replay. The panel that
  // started the program (or waited for its start) is its first view: what the program printed
  // before the attach reached no emulator, and its queries are answered here.
  const attach = async (
    to: Channel<Uint8Array>,
    split: ReplaySplit,
    emulator: { rows: number; scrollback: number },
    startedHere = false,
  ) => {
    const attached = await pty_attach(id, to, emulator);
    split.replayed(attached.replay - (startedHere ? attached.unseen : 0));
    return attached;
  };

  const connect = async () => {
    try {
      // A background start of this very session may be under way; its terminal is the one.
      const background = numeric === null ? undefined : spawnInFlight(numeric);
      if (background) await background.catch(() => {});
      if (tornDown) return;
      const split = new ReplaySplit((bytes, replayed, handled) => pacer.push(bytes, handled, replayed));
      const screenChannel = openPacedByteChannel((bytes, parsed) => {
        markStep(id, 'arrived', bytes.byteLength);
        split.push(bytes, parsed);
      });
      channel = screenChannel;
      // The screen first: the core replays only what the visible rows need, which parses at once;
      // the scrollback follows after the first frame.
      const screen = { rows: term.rows, scrollback: 0 };
      markStep(id, 'requested');
      // Most tabs come back to a terminal that runs: attach at once, and start one only when the
      // core holds none.
      let attached = await attach(screenChannel, split, screen, background !== undefined).catch(() => null);
      if (tornDown) return;
      const running = attached !== null || (await start());
      if (tornDown) return;
      attached ??= await attach(screenChannel, split, screen, !running);
      if (tornDown) return;
      if (running) nudge();
      term.focus();
      markStep(id, 'focused');
      // Once the screen's replay is drawn.
      if (attached.shortened) void parsed.then(() => afterFrame(() => void fillScrollback()));
    } catch (error) {
      if (!tornDown) term.write(redLine(errorDetail(error)));
    }
  };
  // Spawns the terminal with its saved output; false when this panel started it, true when it was
  // spawned meanwhile by another road and runs already.
  const start = async () => {
    try {
      await pty_spawn({ ...session, cols: term.cols, rows: term.rows, restore: true, env: {} });
      if (!tornDown) onSpawned?.();
      return false;
    } catch (error) {
      if (tornDown || !(await listed().catch(() => false))) throw error;
      return true;
    }
  };
  // Attaches again on a new channel for the replay with the scrollback, written behind REBUILD so
  // that no frame shows the emptied or half-built screen; the core switches the output over
  // atomically, so nothing printed meanwhile is lost or doubled.
  const fillScrollback = async () => {
    if (tornDown) return;
    const previous = channel;
    retiring = previous;
    const takeOver = () => {
      if (retiring !== previous) return;
      previous?.close();
      retiring = null;
    };
    let rebuilding = false;
    const split = new ReplaySplit((bytes, replayed, handled, ends) => {
      if (!replayed) return pacer.push(bytes, handled);
      if (!rebuilding) {
        rebuilding = true;
        takeOver();
        pacer.push(REBUILD);
      }
      for (let at = 0; at < bytes.byteLength; at += SLICE) {
        const last = at + SLICE >= bytes.byteLength;
        pacer.push(bytes.subarray(at, at + SLICE), last && !ends ? handled : undefined, true);
      }
      if (!ends) return;
      pacer.push(REBUILT, handled);
      answers.write('', false, () => markStep(id, 'filled'));
    });
    const next = openPacedByteChannel((bytes, parsed) => split.push(bytes, parsed));
    channel = next;
    try {
      const attached = await attach(next, split, { rows: term.rows, scrollback: SCROLLBACK });
      // Nothing to replay: the live output simply goes on here.
      if (attached.replay === 0) takeOver();
    } catch {
      // The screen stays attached on the first channel.
      next.close();
      if (channel === next) channel = previous;
      retiring = null;
    }
  };

  const connected = connect();

  return {
    emulator: term,
    connected,
    teardown() {
      tornDown = true;
      if (nudgeTimer) clearTimeout(nudgeTimer);
      resizes.close();
      pacer.stop();
      undo.reverse().forEach((u) => u());
      host.removeEventListener('mousedown', down, true);
      if (buttonHeld) document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
      document.removeEventListener('mouseup', up, true);
      channel?.close();
      retiring?.close();
      pty_detach(id).catch(() => {});
      term.dispose();
    },
  };
}

// Sends a terminal's input. The core queues it in the order it gets the calls, so no key waits for
// the reply to the one before. The core refuses a write whole while the program leaves too much
// unread: the user is told, once for a run of refusals, and the notice stays until a later write
// is taken, for NOTICE_MS at least (the next key is often taken at once, queued behind the paste).
// Other failures (a finished terminal) are left to the exit bar.
function inputWriter(id: string, notice: (refused: RefusedKind | null) => void) {
  const refusals = new RefusedInput();
  let shownAt = 0;
  let ending: ReturnType<typeof setTimeout> | null = null;
  const show = (refused: RefusedKind) => {
    if (ending) clearTimeout(ending);
    ending = null;
    shownAt = Date.now();
    notice(refused);
  };
  const end = () => {
    ending = setTimeout(() => {
      ending = null;
      notice(null);
    }, Math.max(0, shownAt + NOTICE_MS - Date.now()));
  };
  return (data: string, pasted = false) => {
    const ticket = refusals.send();
    pty_write(id, data).then(
      () => {
        if (refusals.taken(ticket)) end();
      },
      (error) => {
        if (errorDetail(error) !== NOT_READING) return;
        const told = refusals.refused(ticket, pasted ? 'paste' : 'keys');
        if (told) show(told);
      },
    );
  };
}

// File drops onto the terminal arrive as shell-escaped paths typed at the prompt.
function watchDrops(
  host: HTMLElement,
  term: Emulator,
  tornDown: () => boolean,
  hover: (over: boolean) => void,
): () => void {
  const inside = (e: DragDropEvent) => {
    if (!e.position) return false;
    // The shell gives screen pixels.
    const ratio = screenPixelRatio();
    const element = document.elementFromPoint(e.position.x / ratio, e.position.y / ratio);
    return element !== null && host.contains(element);
  };
  return holdSubscription(
    onDragDrop((e) => {
      if (tornDown()) return;
      if (e.type === 'leave') return hover(false);
      const over = inside(e);
      if (e.type !== 'drop') return hover(over);
      hover(false);
      if (!over || !e.paths || e.paths.length === 0) return;
      term.paste(droppedPathsText(e.paths));
      term.focus();
    }),
  );
}
