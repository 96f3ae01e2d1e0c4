// Replayed output is old output: the queries in it (device attributes, cursor position, modes,
// colours) were answered when the program asked them, and the emulator must not answer them again
// into the running program. This module tells a channel's replay from its live output, and drops
// what the emulator answers while it parses the replay.

import type { Emulator } from './connection';

interface Disposable {
  dispose(): void;
}

// `pasted` marks the text of a paste, as the emulator says.
type Listener = (data: string, pasted?: boolean) => void;

// The bytes that arrive on one attached channel, each marked replayed or live. The attach's reply
// says how many bytes its replay message holds; they are the first on the channel. The reply and the
// channel's messages reach the page by different roads, so chunks that come before it are held, and
// a chunk may hold the replay's end and live output both (the shell joins consecutive messages).
export class ReplaySplit {
  private left: number | null = null; // replay bytes still to come, once the reply has said
  private readonly held: [Uint8Array, () => void][] = [];

  // `take` gets each piece in order; `handled` (the chunk's acknowledgement) goes with its last piece,
  // `ends` with the replay's last piece.
  constructor(private readonly take: (bytes: Uint8Array, replayed: boolean, handled?: () => void, ends?: boolean) => void) {}

  push(bytes: Uint8Array, handled: () => void): void {
    if (this.left === null) this.held.push([bytes, handled]);
    else this.split(bytes, handled);
  }

  // The attach answered: its replay message holds `bytes` bytes.
  replayed(bytes: number): void {
    if (this.left !== null) return;
    this.left = bytes;
    for (const [chunk, handled] of this.held.splice(0)) this.split(chunk, handled);
  }

  private split(bytes: Uint8Array, handled: () => void): void {
    const left = this.left ?? 0;
    const replayed = Math.min(left, bytes.byteLength);
    this.left = left - replayed;
    if (replayed === 0) return this.take(bytes, false, handled);
    if (replayed === bytes.byteLength) return this.take(bytes, true, handled, this.left === 0);
    this.take(bytes.subarray(0, replayed), true, undefined, true);
    this.take(bytes.subarray(replayed), false, handled);
  }
}

// Writes to the emulator, marked replayed or live, and its data without the answers it gave while
// parsing replayed writes.
//
// Told apart by where the data comes from, not by its text: xterm.js answers a query synchronously
// while it parses a write, and runs the write's callback right after that write is parsed, in the
// same task. Keys, pastes, compositions, mouse and focus reports come from DOM events (or a timer
// of the composition) in tasks of their own, between the parser's slices. So data that comes while
// a replayed write is the next to be parsed is held to the end of its task: when that write's
// callback runs first, the data was the parser's answer to the replay and is dropped; otherwise it
// was the user's and goes on, in order. (This holds while no parser handler of the page is
// asynchronous: one would pause a write between its answers and its callback.)
export class ReplayAnswers {
  private readonly unparsed: boolean[] = []; // per write not parsed yet: whether it is replayed
  private held: [string, boolean | undefined][] = [];
  private readonly listeners = new Set<Listener>();
  private subscription: Disposable | null = null;

  constructor(private readonly term: Emulator) {}

  write(data: Uint8Array | string, replayed: boolean, done?: () => void): void {
    // The parser answers only inside a write; anything held before one was typed.
    this.release();
    this.unparsed.push(replayed);
    this.term.write(data, () => {
      this.unparsed.shift();
      if (replayed) this.held = [];
      done?.();
    });
  }

  onData(listener: Listener): Disposable {
    this.listeners.add(listener);
    this.subscription ??= this.term.onData((data, pasted) => this.receive(data, pasted));
    return {
      dispose: () => {
        this.listeners.delete(listener);
        if (this.listeners.size > 0) return;
        this.subscription?.dispose();
        this.subscription = null;
      },
    };
  }

  private receive(data: string, pasted?: boolean): void {
    if (!this.unparsed[0] && this.held.length === 0) return this.send(data, pasted);
    if (this.held.length === 0) queueMicrotask(() => this.release());
    this.held.push([data, pasted]);
  }

  private release(): void {
    const typed = this.held;
    this.held = [];
    typed.forEach(([data, pasted]) => this.send(data, pasted));
  }

  private send(data: string, pasted?: boolean): void {
    this.listeners.forEach((listener) => listener(data, pasted));
  }
}
