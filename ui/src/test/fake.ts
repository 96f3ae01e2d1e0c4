// An in-memory stand-in for the shell's transport, for unit tests: commands answer from
// handlers the test registers, and the test plays the core's side of events and channels.

import type { CommandArgs, CommandName, CommandResult } from '../bridge/commands';
import type { EventName, Events } from '../bridge/events';
import type { Transport, Unlisten } from '../bridge/transport';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Answer = (args: Record<string, unknown>) => unknown;

export class FakeTransport implements Transport {
  readonly calls: Call[] = [];
  private readonly answers = new Map<string, Answer>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  private readonly channels = new Map<number, (message: unknown) => void>();
  private nextChannel = 1;

  // A handler's return value resolves the call; a throw (or a rejected promise) rejects it
  // with exactly the thrown value, as the core's error value would.
  handle<K extends CommandName>(
    cmd: K,
    answer: (args: CommandArgs<K>) => CommandResult<K> | Promise<CommandResult<K>>,
  ): this;
  // The shell's own commands (shell:…) have no row in the page's table.
  handle(cmd: `shell:${string}`, answer: Answer): this;
  handle(cmd: string, answer: Answer): this {
    this.answers.set(cmd, answer);
    return this;
  }

  invoke(cmd: string, args: object): Promise<unknown> {
    // The real transport serialises the arguments; so does this one, to catch what JSON drops.
    const sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
    this.calls.push({ cmd, args: sent });
    const answer = this.answers.get(cmd);
    if (!answer) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(answer(sent));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  listen(event: string, handler: (payload: unknown) => void): Unlisten {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    // A wrapper per call so that one handler subscribed twice is two listeners.
    const listener = (payload: unknown) => handler(payload);
    set.add(listener);
    return () => {
      set.delete(listener);
    };
  }

  emit<K extends EventName>(event: K, payload: Events[K]): void;
  emit(event: string, payload: unknown): void;
  emit(event: string, payload: unknown): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) listener(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  // The bytes each channel acknowledged, in the order of the calls; and whether a channel
  // acknowledges its bytes itself.
  readonly acks = new Map<number, number[]>();
  readonly acknowledging = new Set<number>();

  channel = {
    create: (onMessage: (message: unknown) => void, options?: { acknowledge?: boolean }): number => {
      const id = this.nextChannel++;
      this.channels.set(id, onMessage);
      if (options?.acknowledge) this.acknowledging.add(id);
      return id;
    },
    ack: (id: number, bytes: number): void => {
      this.acks.set(id, [...(this.acks.get(id) ?? []), bytes]);
    },
    close: (id: number): void => {
      this.channels.delete(id);
    },
  };

  acknowledged(id: number): number {
    return (this.acks.get(id) ?? []).reduce((a, b) => a + b, 0);
  }

  // The core's side of a channel: a batch of messages in order; {"__bytes": base64} decodes
  // to a Uint8Array as the shell's script does. Messages to a closed channel are dropped.
  deliver(id: number, messages: unknown[]): void {
    for (const message of messages) {
      const onMessage = this.channels.get(id);
      if (!onMessage) return;
      onMessage(decodeBytes(message));
    }
  }

  isOpen(id: number): boolean {
    return this.channels.has(id);
  }
}

function decodeBytes(message: unknown): unknown {
  if (typeof message !== 'object' || message === null || !('__bytes' in message)) return message;
  const text = atob(String((message as { __bytes: unknown }).__bytes));
  return Uint8Array.from(text, (c) => c.charCodeAt(0));
}

export function bytesMessage(bytes: Uint8Array): { __bytes: string } {
  return { __bytes: btoa(String.fromCharCode(...bytes)) };
}
