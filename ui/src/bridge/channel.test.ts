import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { openByteChannel, openChannel } from './channel';
import { bytesMessage, FakeTransport } from '../test/fake';
import { setTransport } from './transport';
import type { CreateEvent } from './types';

let fake: FakeTransport;
beforeEach(() => {
  fake = new FakeTransport();
  setTransport(fake);
});
afterEach(() => setTransport(null));

describe('channels', () => {
  it('deliver messages in order, across batches, until closed', () => {
    const got: CreateEvent[] = [];
    const channel = openChannel<CreateEvent>((m) => got.push(m));
    expect(channel.ref).toEqual({ __channel: channel.id });

    fake.deliver(channel.id, [
      { type: 'line', line: { step: 'clone', status: 'running' } },
      { type: 'stderr', text: 'warning' },
    ]);
    fake.deliver(channel.id, [{ type: 'exit', code: 0 }]);
    channel.close();
    fake.deliver(channel.id, [{ type: 'exit', code: 1 }]);

    expect(got).toEqual([
      { type: 'line', line: { step: 'clone', status: 'running' } },
      { type: 'stderr', text: 'warning' },
      { type: 'exit', code: 0 },
    ]);
    expect(fake.isOpen(channel.id)).toBe(false);
  });

  it('keep separate channels apart', () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const ca = openChannel((m) => a.push(m));
    const cb = openChannel((m) => b.push(m));
    expect(ca.id).not.toBe(cb.id);
    fake.deliver(cb.id, ['to b']);
    fake.deliver(ca.id, ['to a']);
    expect([a, b]).toEqual([['to a'], ['to b']]);
  });

  it('hand terminal output on as byte arrays', () => {
    const chunks: Uint8Array[] = [];
    const channel = openByteChannel((bytes) => chunks.push(bytes));
    const escape = new Uint8Array([0x1b, 0x5b, 0x3f, 0x32, 0x30, 0x30, 0x34, 0x68, 0x00, 0xff]);
    fake.deliver(channel.id, [bytesMessage(escape), bytesMessage(new Uint8Array([0x41]))]);
    expect(chunks).toHaveLength(2);
    expect(chunks[0]).toBeInstanceOf(Uint8Array);
    expect([...chunks[0]!]).toEqual([...escape]);
    expect([...chunks[1]!]).toEqual([0x41]);
  });
});

describe('byte chunks', () => {
  it('keep a byte array, wrap a buffer, copy a list of numbers, and drop anything else', () => {
    const chunks: Uint8Array[] = [];
    const channel = openByteChannel((bytes) => chunks.push(bytes));
    const bytes = new Uint8Array([1, 2, 3]);
    const list = [104, 105];
    fake.deliver(channel.id, [bytes, bytes.buffer, new DataView(bytes.buffer, 1, 2), list, 'text', { data: 'AA==' }]);
    list[0] = 0;
    expect(chunks[0]).toBe(bytes);
    expect(chunks.map((c) => [...c])).toEqual([[1, 2, 3], [1, 2, 3], [2, 3], [104, 105]]);
  });
});
