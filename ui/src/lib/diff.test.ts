import { describe, expect, it } from 'vitest';
import type { DiffEntry } from '../bridge';
import { diffEntry } from '../test/fixtures';
import {
  ancestorsOf,
  diffScopeKey,
  diffTree,
  diffTreeRows,
  diffTreeWork,
  fileLanguage,
  keepUnchanged,
  scopeFromKey,
  stepFile,
  treeRows,
} from './diff';
import { runInSlices } from './slices';

// One argument, so that it maps over a list of paths.
const entry = (path: string) => diffEntry(path);


// A row as "  dir a (2)" or "    file a/b.txt", indented by depth.
const shape = (paths: string[], collapsed: string[] = []) =>
  diffTreeRows(paths.map(entry), new Set(collapsed)).map((r) =>
    r.kind === 'dir'
      ? `${'  '.repeat(r.depth)}dir ${r.name}${r.collapsed ? ` (${r.files})` : ''}`
      : `${'  '.repeat(r.depth)}${r.name}`,
  );

describe('diffTreeRows', () => {
  it.each([
    {
      name: 'single-child folders are rows of their own, folders before files',
      paths: ['z.txt', 'a/b/c/d.ts'],
      rows: ['dir a', '  dir b', '    dir c', '      d.ts', 'z.txt'],
    },
    {
      name: 'numbers inside names compare by value',
      paths: ['src/file10.ts', 'src/file2.ts', 'src/file1.ts', 'v10/x', 'v9/x'],
      rows: ['dir src', '  file1.ts', '  file2.ts', '  file10.ts', 'dir v9', '  x', 'dir v10', '  x'],
    },
    {
      name: 'a collapsed folder hides its rows and counts every file below it',
      paths: ['a/b/1.txt', 'a/b/2.txt', 'a/3.txt', 'c.txt'],
      collapsed: ['a'],
      rows: ['dir a (3)', 'c.txt'],
    },
    {
      name: 'a collapsed inner folder leaves its siblings shown',
      paths: ['a/b/1.txt', 'a/b/2.txt', 'a/3.txt'],
      collapsed: ['a/b'],
      rows: ['dir a', '  dir b (2)', '  3.txt'],
    },
    { name: 'no entries, no rows', paths: [], rows: [] },
  ])('$name', ({ paths, collapsed, rows }) => {
    expect(shape(paths, collapsed)).toEqual(rows);
  });

  it('file rows carry their entry and full path; folder rows their path', () => {
    const rows = diffTreeRows([entry('a/b/c.txt')], new Set());
    expect(rows.map((r) => [r.kind, r.path])).toEqual([
      ['dir', 'a'],
      ['dir', 'a/b'],
      ['file', 'a/b/c.txt'],
    ]);
    expect(rows[2]).toMatchObject({ name: 'c.txt', depth: 2, entry: { path: 'a/b/c.txt' } });
  });

  it.each([
    { name: 'files written into a new folder', before: ['a/1', 'a/2', 'b/1'], after: ['a/1', 'a/2', 'b/1', 'out/x10', 'out/x9'], kept: ['a', 'b'] },
    { name: 'a file added to a folder', before: ['a/1', 'a/2', 'b/1'], after: ['a/1', 'a/10', 'a/2', 'b/1'], kept: ['', 'b'] },
    { name: 'a file gone', before: ['a/1', 'a/2', 'b/1'], after: ['a/2', 'b/1'], kept: ['', 'b'] },
    { name: 'an entry changed, no name', before: ['a/1', 'b/1'], after: ['a/1', 'b/1'], kept: ['', 'a', 'b'] },
  ])('a reload sorts only the folders whose names changed: $name', ({ before, after, kept }) => {
    const old = diffTree(before.map(entry));
    const fresh = diffTree(after.map(entry), old);
    expect(treeRows(fresh, new Set())).toEqual(diffTreeRows(after.map(entry), new Set()));
    const same = [...fresh.orders].filter(([path, order]) => old.orders.get(path) === order).map(([path]) => path);
    expect(same.sort()).toEqual(kept);
    // The rows carry the new list's entries, not the old ones.
    const rows = treeRows(fresh, new Set()).filter((r) => r.kind === 'file');
    expect(rows.every((r) => after.map(entry).some((e) => e.path === r.path) && !old.root.entries.includes(r.entry))).toBe(true);
  });

  const base = ['a/1', 'a/2', 'a/x/10', 'a/x/9', 'b/1', 'b/2', 'top.ts'];
  const without = (gone: (p: string) => boolean) => (l: DiffEntry[]) => l.filter((e) => !gone(e.path));
  it.each([
    { name: 'files added, one in a new folder', change: (l: DiffEntry[]) => [...l, entry('a/10'), entry('new/f2'), entry('new/f10')] },
    { name: 'a file removed', change: without((p) => p === 'a/x/9') },
    { name: 'a folder emptied', change: without((p) => p.startsWith('a/x/')) },
    { name: 'every folder emptied', change: without((p) => p.includes('/')) },
    {
      name: 'a file renamed into another folder',
      change: (l: DiffEntry[]) => [...without((p) => p === 'a/2')(l), diffEntry('b/3', { status: 'renamed', old_path: 'a/2' })],
    },
    {
      name: 'a status changed',
      change: (l: DiffEntry[]) => l.map((e) => (e.path === 'b/1' ? diffEntry('b/1', { status: 'deleted', additions: 0, deletions: 4 }) : e)),
    },
  ])('a tree built on the one before is the tree built afresh and keeps the rows of unchanged entries: $name', ({ change }) => {
    const before = base.map(entry);
    const after = keepUnchanged(before, change(before).sort((x, y) => (x.path < y.path ? -1 : 1)));
    const old = diffTree(before);
    const fresh = diffTree(after, old);
    for (const shut of [[], ['a/x'], ['a', 'b']]) expect(treeRows(fresh, new Set(shut))).toEqual(diffTreeRows([...after], new Set(shut)));
    const rowsBefore = new Map(treeRows(old, new Set()).map((r) => [r.path, r]));
    for (const row of treeRows(fresh, new Set())) {
      if (row.kind !== 'file') continue;
      if (before.includes(row.entry)) expect(row).toBe(rowsBefore.get(row.path));
      else expect(row.entry).toBe(after.find((e) => e.path === row.path));
    }
  });

  // A build's own mix: thousands of names in one folder (sorted by merging runs), numbers that
  // tie (f1, f01, f001 are one value), cases, and folders of a few.
  const shuffled = (() => {
    const names: string[] = [];
    for (let i = 0; i < 3000; i++) names.push(`big/${['f', 'F', 'g'][i % 3]}${i % 7 === 0 ? '0' : ''}${(i * 7919) % 1500}.ts`);
    for (let i = 0; i < 400; i++) names.push(`src/m${i % 40}/x${(i * 31) % 17}.ts`);
    return names;
  })();

  it('a folder of thousands of files lists them as one stable natural sort of their paths does', () => {
    const natural = new Intl.Collator(undefined, { numeric: true });
    const big = shuffled.filter((p) => p.startsWith('big/'));
    const rows = diffTreeRows(shuffled.map(entry), new Set()).filter((r) => r.kind === 'file' && r.path.startsWith('big/'));
    expect(rows.map((r) => r.path)).toEqual([...big].sort(natural.compare));
  });

  it('a tree built in slices, stopping between each few steps, is the tree built at once', async () => {
    const before = shuffled.slice(0, 2500).map(entry);
    const after = shuffled.map(entry);
    for (const [list, previous] of [
      [after, null],
      [after, diffTree(before)],
    ] as const) {
      let pauses = 0;
      const sliced = await runInSlices(diffTreeWork(list, previous), {
        budget: 0,
        pause: async () => void pauses++,
      });
      expect(sliced).not.toBeNull();
      expect(treeRows(sliced!, new Set(['src/m3']))).toEqual(treeRows(diffTree(list, previous), new Set(['src/m3'])));
      expect(pauses).toBeGreaterThan(20);
    }
  });

  it('prev and next step through the file rows shown', () => {
    const rows = diffTreeRows(['a/1', 'a/2', 'b/3', 'top'].map(entry), new Set(['b']));
    expect(stepFile(rows, 'a/2', 1)).toBe('top');
    expect(stepFile(rows, 'a/1', -1)).toBeNull();
    expect(stepFile(rows, 'top', 1)).toBeNull();
    expect(stepFile(rows, null, 1)).toBeNull();
    expect(stepFile(rows, 'b/3', 1)).toBeNull();
  });
});

describe('keepUnchanged', () => {
  const before = ['a.ts', 'lib/b.ts', 'lib/c.ts', 'old.ts', 'z.bin'].map((p) => diffEntry(p));
  it.each([
    { name: 'added lines', change: { additions: 7 } },
    { name: 'removed lines', change: { deletions: 3 } },
    { name: 'another status', change: { status: 'added' as const } },
    { name: 'renamed from elsewhere', change: { status: 'renamed' as const, old_path: 'was.ts' } },
    { name: 'now binary', change: { binary: true } },
  ])('a new object for an entry with $name, the old objects for the others', ({ change }) => {
    const after = before.map((e) => diffEntry(e.path, e.path === 'lib/c.ts' ? change : {}));
    const kept = keepUnchanged(before, after);
    expect(kept).toEqual(after);
    for (const [i, e] of kept.entries()) expect(e).toBe(e.path === 'lib/c.ts' ? after[i] : before[i]);
  });

  it('finds unchanged entries moved by entries added and removed before them; a list out of order stays right', () => {
    const after = ['0.ts', 'a.ts', 'lib/a.ts', 'lib/c.ts', 'z.bin'].map((p) => diffEntry(p));
    const kept = keepUnchanged(before, after);
    expect(kept).toEqual(after);
    expect(kept.map((e) => before.indexOf(e))).toEqual([-1, 0, -1, 2, 4]);
    // Out of order (names the core and the page sort apart): still the new list, only less kept.
    const reversed = [...after].reverse();
    expect(keepUnchanged(before, reversed)).toEqual(reversed);
  });

  it('keeps the list before itself when nothing changed, and takes a first list as it is', () => {
    expect(keepUnchanged(before, before.map((e) => ({ ...e })))).toBe(before);
    const first = before.map((e) => ({ ...e }));
    expect(keepUnchanged([], first)).toBe(first);
    expect(keepUnchanged(before, [])).toEqual([]);
  });
});

describe('ancestorsOf', () => {
  it.each([
    ['a/b/c.txt', ['a', 'a/b']],
    ['c.txt', []],
    ['deep/er/still/x', ['deep', 'deep/er', 'deep/er/still']],
  ])('%s', (path, ancestors) => expect(ancestorsOf(path)).toEqual(ancestors));
});

describe('fileLanguage', () => {
  it.each([
    ['src/app.ts', 'typescript'],
    ['View.TSX', 'tsx'],
    ['a.mjs', 'javascript'],
    ['a.cjs', 'javascript'],
    ['x.jsx', 'jsx'],
    ['views/home.blade', 'php'],
    ['lib.rs', 'rust'],
    ['a.py', 'python'],
    ['Gemfile.rb', 'ruby'],
    ['main.go', 'go'],
    ['README.md', 'markdown'],
    ['a.scss', 'scss'],
    ['index.html', 'html'],
    ['App.vue', 'vue'],
    ['ci.yml', 'yaml'],
    ['ci.YAML', 'yaml'],
    ['Cargo.toml', 'toml'],
    ['run.zsh', 'bash'],
    ['q.sql', 'sql'],
    ['pom.xml', 'xml'],
    ['Makefile', 'plaintext'],
    ['archive.tar.gz', 'plaintext'],
    ['notes.txt', 'plaintext'],
    ['x.constructor', 'plaintext'],
    ['dir.ts/README', 'plaintext'],
  ])('%s → %s', (path, lang) => expect(fileLanguage(path)).toBe(lang));
});

describe('scope keys', () => {
  it.each([
    [{ kind: 'head' } as const, 'head'],
    [{ kind: 'base', base: 'main' } as const, 'base:main'],
    [{ kind: 'commit', sha: 'abc1234def' } as const, 'commit:abc1234def'],
  ])('%o ↔ %s', (scope, key) => {
    expect(diffScopeKey(scope)).toBe(key);
    expect(scopeFromKey(key, 'main')).toEqual(scope);
  });

  it('any other key is the base scope with the base as it is now', () => {
    expect(scopeFromKey('base:old', 'develop')).toEqual({ kind: 'base', base: 'develop' });
  });
});
