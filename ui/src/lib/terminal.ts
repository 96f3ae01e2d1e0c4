// Pure rules of the terminal panel: what counts as the emulator's own replies, how dropped paths
// are escaped, the coalescing resize queue, the repaint nudge and the output pacing.

// Input the emulator generates itself (focus reports, cursor and status reports, device
// attributes, OSC answers); input made only of these is not the user typing.
const replyPattern =
  // eslint-disable-next-line no-control-regex
  /\x1b\[(?:I|O|\d+;\d+R|\d+n|\?\d+(?:;\d+)*c|>\d+(?:;\d+)*c)|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)/g;

export function onlyTerminalReplies(data: string): boolean {
  return data !== '' && data.replace(replyPattern, '') === '';
}

export const SHIFT_ENTER = '\x1b\r';
export const NUDGE_MS = 100;
export const SCROLLBACK = 10000;

// eslint-disable-next-line no-control-regex
const controlChar = /[\x00-\x1f\x7f]/;

// One dropped path as shell input. A path holding a control character cannot be written with
// backslashes (before a newline it continues the line, before ESC it is a key), so it becomes an
// ANSI-C quoted word with \xNN escapes.
function escapeDroppedPath(path: string): string {
  if (controlChar.test(path)) {
    const body = [...path]
      .map((c) => {
        if (c === '\\' || c === "'") return `\\${c}`;
        if (controlChar.test(c)) return `\\x${c.charCodeAt(0).toString(16).padStart(2, '0')}`;
        return c;
      })
      .join('');
    return `$'${body}'`;
  }
  return path.replace(/[^A-Za-z0-9_\-./~+=:@,]/g, (c) => `\\${c}`);
}

export const droppedPathsText = (paths: string[]) => `${paths.map(escapeDroppedPath).join(' ')} `;

// The first size of the nudge: one column less, or one more for a very narrow terminal.
export const nudgeColumns = (cols: number) => (cols <= 2 ? cols + 1 : cols - 1);

interface ResizeRequest {
  cols: number;
  rows: number;
  repaint: boolean;
}

// At most one resize in flight; requests made meanwhile collapse into the latest, keeping a
// repaint asked for by any of them.
export class ResizeQueue {
  private pending: ResizeRequest | null = null;
  private running = false;
  private closed = false;

  constructor(private readonly send: (request: ResizeRequest) => Promise<unknown>) {}

  enqueue(request: ResizeRequest): void {
    if (this.closed) return;
    this.pending = { ...request, repaint: request.repaint || (this.pending?.repaint ?? false) };
    if (!this.running) void this.run();
  }

  close(): void {
    this.closed = true;
    this.pending = null;
  }

  private async run(): Promise<void> {
    this.running = true;
    while (this.pending) {
      const request = this.pending;
      this.pending = null;
      await this.send(request).catch(() => {});
    }
    this.running = false;
  }
}

interface PacedTarget {
  write(data: Uint8Array, done: () => void, replayed: boolean): void;
}

interface PacedChunk {
  bytes: Uint8Array;
  parsed?: () => void;
  replayed: boolean;
}

// Hands output to the emulator as it comes, but holds chunks back in order while the emulator
// has more than `limit` bytes it has not parsed yet, so it never reaches its own discard limit.
// A chunk's `parsed` runs once the emulator has parsed it; `replayed` goes with it to the emulator.
export class OutputPacer {
  private held = 0;
  private readonly queue: PacedChunk[] = [];
  private stopped = false;

  constructor(
    private readonly target: PacedTarget,
    private readonly limit = 4 * 1024 * 1024,
  ) {}

  push(bytes: Uint8Array, parsed?: () => void, replayed = false): void {
    if (this.stopped) return;
    if (this.queue.length > 0 || this.held > this.limit) {
      this.queue.push({ bytes, parsed, replayed });
      return;
    }
    this.write({ bytes, parsed, replayed });
  }

  stop(): void {
    this.stopped = true;
    this.queue.length = 0;
  }

  get waiting(): number {
    return this.queue.length;
  }

  private write({ bytes, parsed, replayed }: PacedChunk): void {
    this.held += bytes.byteLength;
    this.target.write(
      bytes,
      () => {
        this.held -= bytes.byteLength;
        parsed?.();
        this.drain();
      },
      replayed,
    );
  }

  private drain(): void {
    while (!this.stopped && this.held <= this.limit && this.queue.length > 0) this.write(this.queue.shift() as PacedChunk);
  }
}

// The core's refusal of input while the program leaves more than its limit unread.
export const NOT_READING = 'the program is not reading its input';

// The shortest time a notice of refused input stays.
export const NOTICE_MS = 4000;

// What a refusal told to the user was: a paste, or typed keys.
export type RefusedKind = 'paste' | 'keys';

// When the user hears that input was refused: once for a run of refused writes (every key typed
// meanwhile is refused too), and again only after the core took a later write. Answers may come
// back out of order: a refusal of a write older than one the core took says nothing new.
export class RefusedInput {
  private next = 0;
  private lastTaken = -1;
  private shown: { ticket: number; kind: RefusedKind } | null = null;

  // A ticket for each write, in the order they are sent.
  send(): number {
    return this.next++;
  }

  // True when a notice shown so far ends.
  taken(ticket: number): boolean {
    this.lastTaken = Math.max(this.lastTaken, ticket);
    if (!this.shown || ticket < this.shown.ticket) return false;
    this.shown = null;
    return true;
  }

  // What to tell now, or null when the notice shown already says it (a paste outweighs keys).
  refused(ticket: number, kind: RefusedKind): RefusedKind | null {
    if (ticket < this.lastTaken) return null;
    if (this.shown && (this.shown.kind === 'paste' || kind === 'keys')) return null;
    this.shown = { ticket, kind };
    return kind;
  }
}

export type TerminalRenderer = 'webgl' | 'dom';

// What is known of the web view's WebGL: whether a WebGL 2 context can be had at all, the
// renderer string of WEBGL_debug_renderer_info (null when withheld; the web view may mask it),
// and whether the window's process found WebGL drawn in software (null when not asked).
export interface WebglProbe {
  webgl2: boolean;
  renderer: string | null;
  software: boolean | null;
}

// Rasterisers that draw WebGL on the processor. There WebGL costs more time per frame than
// xterm's DOM renderer, and each context keeps tens of MiB of texture memory that the web view
// gives back only when it gets round to collecting the canvas.
const softwareGl = /llvmpipe|softpipe|swiftshader/i;

// The renderer a new terminal draws with; `forced` is a choice made under automation.
export function pickRenderer(probe: WebglProbe, forced: TerminalRenderer | null = null): TerminalRenderer {
  if (!probe.webgl2) return 'dom';
  if (forced) return forced;
  if (probe.software === true) return 'dom';
  return probe.renderer !== null && softwareGl.test(probe.renderer) ? 'dom' : 'webgl';
}

// The session behind a terminal id: the core names a session's terminal by the session's id;
// other terminals (a herd shell, a login) carry other names.
export function sessionIdOf(terminalId: string): number | null {
  if (!/^\d+$/.test(terminalId)) return null;
  const id = Number(terminalId);
  return Number.isSafeInteger(id) ? id : null;
}
