// The script the shell installs in the page (src/shell/bridge.js), run against a stand-in for
// WebKit's message handler and the shell: answers reach the caller as the core's values, whether
// they come whole or, when long, pulled from the shell a piece at a time.
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

const source = fs.readFileSync(path.resolve(__dirname, '../../../src/shell/bridge.js'), 'utf8');

interface Installed {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
}
interface Message {
  cmd: string;
  args: { answer?: number; piece?: number };
}

// Installs the script in a fresh window object whose handler answers each call with `reply(message)`.
function install(reply: (message: Message) => string | Promise<string>): Installed {
  const handler = { postMessage: (message: Message) => Promise.resolve().then(() => reply(message)) };
  const win = { webkit: { messageHandlers: { ipc: handler } } } as unknown as Window & { __TAVRICK__: Installed };
  new Function('window', source)(win);
  return win.__TAVRICK__;
}

// Cuts `text` as the shell does: pieces of at most `limit` UTF-16 units, after the piece's last
// newline when `atLines`, never inside a character.
function cut(text: string, limit: number, atLines: boolean): string[] {
  const pieces: string[] = [];
  let start = 0;
  while (text.length - start > limit) {
    let end = start + limit;
    const newline = atLines ? text.lastIndexOf('\n', end - 1) : -1;
    if (newline >= start) end = newline + 1;
    else if (/[\udc00-\udfff]/.test(text.charAt(end))) end--;
    pieces.push(text.slice(start, end));
    start = end;
  }
  pieces.push(text.slice(start));
  return pieces;
}

// A shell that keeps each answer and hands out its pieces, one task each, recording the pulls.
function pieceShell(answer: (cmd: string) => string, limit: number, atLines: boolean) {
  const held = new Map<number, string[]>();
  const pulls: number[] = [];
  let next = 1;
  let out = 0;
  let mostOut = 0;
  const reply = async (message: Message) => {
    if (message.cmd !== 'shell:answer_piece') {
      const pieces = cut(answer(message.cmd), limit, atLines);
      held.set(next, pieces);
      return JSON.stringify({ pieces: pieces.length, answer: next++ });
    }
    mostOut = Math.max(mostOut, ++out);
    await new Promise((resolve) => setTimeout(resolve, 0));
    out--;
    const pieces = held.get(message.args.answer!);
    const piece = pieces?.[message.args.piece!];
    if (piece === undefined) throw new Error('no such answer piece');
    pulls.push(message.args.piece!);
    return piece;
  };
  return { page: install(reply), pulls, mostOut: () => mostOut, held };
}

// The core's text of an answer: a list with each item on a line of its own.
const answerText = (value: unknown, ok = true) =>
  Array.isArray(value) && value.length > 0
    ? `{"ok":${ok},"value":[\n${value.map((i) => JSON.stringify(i)).join(',\n')}\n]}`
    : JSON.stringify({ ok, value });

const entries = (n: number) =>
  Array.from({ length: n }, (_, i) => ({
    path: `generated/sources/module-${Math.floor(i / 200)}/file, "quoted" ${i}\n.ts`,
    old_path: i % 5 === 0 ? `old/${i}` : null,
    status: 'added',
    additions: i,
    deletions: 0,
    binary: i % 7 === 0,
    nested: [[], {}, [i]],
  }));
const unicode = (n: number) =>
  Array.from({ length: n }, (_, i) => ({ path: `папка/文件-${i}/😀${'é'.repeat(i % 40)}`, status: 'modified' }));

const parses = () => performance.getEntriesByName('tavrick:answer-parse').length;

afterEach(() => {
  performance.clearMeasures();
});

describe('the installed script', () => {
  const values = [
    { name: 'a long list', value: entries(20000) },
    { name: 'a short list', value: entries(3) },
    { name: 'an empty list', value: [] },
    { name: 'a long list of unicode paths', value: unicode(8000) },
    { name: 'a long text', value: 'ligne 😀 é\n'.repeat(60000) },
    { name: 'null', value: null },
  ];

  it.each(values)('answers $name sent whole as the value the core sent', async ({ value }) => {
    const page = install(() => answerText(value));
    expect(await page.invoke('diff_list')).toEqual(value);
  });

  it.each(
    values.flatMap(({ name, value }) => [
      { name, value, limit: 128 * 1024, atLines: true },
      // Cuts inside lines and between a character's halves' neighbours: the lines carry over.
      { name, value, limit: 1000, atLines: false },
    ]),
  )('answers $name in pieces of $limit (at lines: $atLines) as the same value', async ({ value, limit, atLines }) => {
    const shell = pieceShell(() => answerText(value), limit, atLines);
    expect(await shell.page.invoke('diff_list')).toEqual(value);
    expect(shell.pulls).toEqual([...shell.pulls].sort((a, b) => a - b));
  });

  it('pulls a long answer a piece at a time, with other tasks run between the pieces', async () => {
    const value = entries(20000);
    const shell = pieceShell(() => answerText(value), 128 * 1024, true);
    // The pieces pulled and slices parsed so far, at each task of another timer.
    const seen: [number, number][] = [];
    const watch = setInterval(() => seen.push([shell.pulls.length, parses()]), 0);
    expect(await shell.page.invoke('diff_list')).toEqual(value);
    clearInterval(watch);
    const pieces = shell.pulls.length;
    expect(pieces).toBeGreaterThan(10);
    // The list is parsed as it comes, not after the last piece.
    expect(seen.some(([pulled, parsed]) => pulled > 0 && pulled < pieces && parsed > 0)).toBe(true);
    expect(new Set(seen.map(([pulled]) => pulled)).size).toBeGreaterThan(pieces / 2);
    // One piece is asked for ahead of the one being parsed, never more.
    expect(shell.mostOut()).toBeLessThanOrEqual(2);
  });

  it('rejects with the core error value, whole or in pieces, and fails on a broken or lost answer', async () => {
    const error = { kind: 'invalid', message: 'no '.repeat(100000) };
    const failing = install(() => answerText(error, false));
    await expect(failing.invoke('diff_list')).rejects.toEqual(error);
    const inPieces = pieceShell(() => answerText(error, false), 1000, false);
    await expect(inPieces.page.invoke('diff_list')).rejects.toEqual(error);

    const broken = answerText(entries(5000)).replace('"added"', '"added');
    await expect(install(() => broken).invoke('diff_list')).rejects.toBeInstanceOf(SyntaxError);
    await expect(pieceShell(() => broken, 4096, true).page.invoke('diff_list')).rejects.toBeInstanceOf(SyntaxError);
    const cutShort = answerText(entries(5000)).slice(0, -2);
    await expect(pieceShell(() => cutShort, 4096, true).page.invoke('diff_list')).rejects.toBeInstanceOf(SyntaxError);

    // The shell no longer keeps the answer (a new page came): the call fails, it does not hang.
    const lost = pieceShell(() => answerText(entries(5000)), 4096, true);
    const call = lost.page.invoke('diff_list');
    while (lost.pulls.length === 0) await new Promise((resolve) => setTimeout(resolve, 0));
    lost.held.clear();
    await expect(call).rejects.toThrow('no such answer piece');
  });
});
