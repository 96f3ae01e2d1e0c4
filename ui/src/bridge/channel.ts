// Per-call channels: the page creates one, passes its reference as a command argument, and
// the core sends messages on it in order until the page closes it.

import { transportOrThrow } from './transport';

export interface ChannelRef {
  __channel: number;
}

export interface Channel<T> {
  readonly id: number;
  // The value sent in the command's arguments.
  readonly ref: ChannelRef;
  readonly onMessage: (message: T) => void;
  // Tells the core that `bytes` more of the channel's bytes are handled, so that it sends on
  // (channels opened with `acknowledge`; the core holds back the output the page is behind on).
  ack(bytes: number): void;
  close(): void;
}

interface ChannelOptions {
  acknowledge?: boolean;
}

export function openChannel<T>(onMessage: (message: T) => void, options: ChannelOptions = {}): Channel<T> {
  const transport = transportOrThrow();
  const id = transport.channel.create((message) => onMessage(message as T), options);
  let open = true;
  return {
    id,
    ref: { __channel: id },
    onMessage,
    ack(bytes) {
      if (open) transport.channel.ack(id, bytes);
    },
    close() {
      if (!open) return;
      open = false;
      transport.channel.close(id);
    },
  };
}

// Terminal output is bytes whatever form a chunk arrives in; anything else is not output.
function toBytes(chunk: unknown): Uint8Array | null {
  if (chunk instanceof Uint8Array) return chunk;
  if (chunk instanceof ArrayBuffer) return new Uint8Array(chunk);
  if (ArrayBuffer.isView(chunk)) return new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength);
  if (Array.isArray(chunk) && chunk.every((n) => typeof n === 'number')) return Uint8Array.from(chunk);
  return null;
}

export function openByteChannel(onChunk: (bytes: Uint8Array) => void, options: ChannelOptions = {}): Channel<Uint8Array> {
  const channel = openChannel<unknown>((message) => {
    const bytes = toBytes(message);
    if (bytes) onChunk(bytes);
  }, options);
  return { ...channel, onMessage: onChunk };
}

// A byte channel whose chunks are acknowledged once `onChunk` calls the `handled` it is given
// (an emulator's parse callback), so that the core sends no faster than the page takes it in.
export function openPacedByteChannel(onChunk: (bytes: Uint8Array, handled: () => void) => void): Channel<Uint8Array> {
  const channel: Channel<Uint8Array> = openByteChannel(
    (bytes) => onChunk(bytes, () => channel.ack(bytes.byteLength)),
    { acknowledge: true },
  );
  return channel;
}
