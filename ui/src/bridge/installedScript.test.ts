// The script the shell installs in the page (src/shell/bridge.js), run against a stand-in for
// WebKit's message handler: answers reach the caller as the core's values, a long list among them.
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

const source = fs.readFileSync(path.resolve(__dirname, '../../../src/shell/bridge.js'), 'utf8');

interface Installed {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
}

// Installs the script in a fresh window object whose handler answers each call with `reply(cmd)`.
function install(reply: (cmd: string) => string): Installed {
  const handler = { postMessage: (message: { cmd: string }) => Promise.resolve(reply(message.cmd)) };
  const win = { webkit: { messageHandlers: { ipc: handler } } } as unknown as Window & { __TAVRICK__: Installed };
  new Function('window', source)(win);
  return win.__TAVRICK__;
}

// The core's text of a list: each item on a line of its own.
const listText = (items: unknown[]) =>
  items.length === 0
    ? '{"ok":true,"value":[]}'
    : `{"ok":true,"value":[\n${items.map((i) => JSON.stringify(i)).join(',\n')}\n]}`;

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

afterEach(() => {
  performance.clearMeasures();
});

describe('the installed script', () => {
  it.each([
    { name: 'a long list', value: entries(20000) },
    { name: 'a short list', value: entries(3) },
    { name: 'an empty list', value: [] },
  ])('answers $name as the value the core sent', async ({ value }) => {
    const page = install(() => listText(value));
    expect(await page.invoke('diff_list')).toEqual(value);
  });

  it('parses a long list in slices, with other tasks run between them', async () => {
    const value = entries(20000);
    const page = install(() => listText(value));
    const parsed = () => performance.getEntriesByName('tavrick:answer-parse').length;
    // The slices parsed so far, at each task of another timer.
    const seen: number[] = [];
    const watch = setInterval(() => seen.push(parsed()), 0);
    expect(await page.invoke('diff_list')).toEqual(value);
    clearInterval(watch);
    expect(parsed()).toBeGreaterThan(1);
    expect(seen.some((n) => n > 0 && n < parsed())).toBe(true);
  });

  it('rejects with the core error value, and fails on a broken list', async () => {
    const failing = install(() => '{"ok":false,"value":{"kind":"invalid","message":"no"}}');
    await expect(failing.invoke('diff_list')).rejects.toEqual({ kind: 'invalid', message: 'no' });
    const broken = listText(entries(5000)).replace('"added"', '"added');
    const page = install(() => broken);
    await expect(page.invoke('diff_list')).rejects.toBeInstanceOf(SyntaxError);
  });
});
