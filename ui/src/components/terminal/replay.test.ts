import { describe, expect, it } from 'vitest';
import { xtermEmulator } from '../../test/xtermEmulator';
import { ReplayAnswers, ReplaySplit } from './replay';

const text = (b: Uint8Array) => new TextDecoder().decode(b);
const bytes = (s: string) => new TextEncoder().encode(s);
const QUERIES = '\x1b[c\x1b[6n';

describe('telling the replay from live output', () => {
  it.each([
    ['held until the reply, split where the replay ends', 5, ['abc', 'defg'], true, ['abc r acked', 'de r end', 'fg live acked']],
    ['a replay in one chunk', 3, ['abc', 'de'], false, ['abc r end acked', 'de live acked']],
    ['no replay: all live', 0, ['abc'], false, ['abc live acked']],
    ['a replay longer than what came', 9, ['abc'], false, ['abc r acked']],
  ])('%s', (_, replay, chunks, beforeReply, want) => {
    const got: string[] = [];
    const split = new ReplaySplit((b, replayed, handled, ends) => {
      got.push(`${text(b)} ${replayed ? 'r' : 'live'}${ends ? ' end' : ''}${handled ? ' acked' : ''}`);
      handled?.();
    });
    const acked: string[] = [];
    const push = (c: string) => split.push(bytes(c), () => acked.push(c));
    if (beforeReply) chunks.forEach(push);
    expect(got).toEqual([]);
    split.replayed(replay);
    if (!beforeReply) chunks.forEach(push);
    expect(got).toEqual(want);
    expect(acked).toEqual(chunks);
  });
});

describe('answers to replayed queries', () => {
  it('drops what the emulator answers to replayed writes and passes keys typed between their slices, in order', async () => {
    const term = xtermEmulator();
    const answers = new ReplayAnswers(term);
    const sent: string[] = [];
    answers.onData((d) => sent.push(d));

    // Enough replay that the emulator parses it over many tasks, with queries throughout.
    const slice = bytes(`${QUERIES}${'x'.repeat(64 * 1024)}`);
    let replayParsed = false;
    for (let i = 0; i < 32; i++) answers.write(slice, true, i === 31 ? () => (replayParsed = true) : undefined);
    const typedDuring: string[] = [];
    await new Promise<void>((resolve) => {
      const key = () => {
        if (replayParsed) return resolve();
        const k = String.fromCharCode(97 + (typedDuring.length % 26));
        typedDuring.push(k);
        term.type(k);
        setTimeout(key, 0);
      };
      setTimeout(key, 0);
    });
    expect(typedDuring.length).toBeGreaterThan(0);
    await Promise.resolve();
    expect(sent.join('')).toBe(typedDuring.join(''));

    // Live output is answered at once, between the keys typed before and after it.
    term.type('<');
    answers.write('\x1b[H' + QUERIES, false);
    await term.parsed();
    term.type('>');
    expect(sent.join('').slice(typedDuring.length)).toBe('<\x1b[?1;2c\x1b[1;1R>');
    term.dispose();
  });

  it('drops the answers of a replay parsed at once inside the write (just after a key)', async () => {
    const term = xtermEmulator();
    const answers = new ReplayAnswers(term);
    const sent: string[] = [];
    answers.onData((d) => sent.push(d));
    await term.parsed();
    // After user input xterm.js parses the next write on an empty buffer synchronously.
    term.type('k');
    let parsedInside = false;
    answers.write(QUERIES, true, () => (parsedInside = true));
    expect(parsedInside).toBe(true);
    await term.parsed();
    expect(sent).toEqual(['k']);
    term.dispose();
  });
});
