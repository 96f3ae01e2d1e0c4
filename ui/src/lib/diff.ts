// Rules of the diff panel: scope keys, file languages for colouring and the rows of the file tree.

import type { DiffEntry, DiffScope, DiffStatus, Project, SettingsMap, Workspace } from '../bridge';
import { diffScope } from './settings';
import { runWhole } from './slices';

export function diffScopeKey(scope: DiffScope): string {
  if (scope.kind === 'head') return 'head';
  if (scope.kind === 'base') return `base:${scope.base}`;
  return `commit:${scope.sha}`;
}

// The scope a selector key stands for; a key that is neither head nor a commit is the base scope
// with the workspace's base as it is now.
export function scopeFromKey(key: string, base: string): DiffScope {
  if (key === 'head') return { kind: 'head' };
  if (key.startsWith('commit:')) return { kind: 'commit', sha: key.slice('commit:'.length) };
  return { kind: 'base', base };
}

// The branch a workspace is compared with: its own base, else its project's default branch.
export const diffBase = (workspace: Workspace, project: Project | undefined): string =>
  workspace.base ?? project?.default_branch ?? 'main';

export const initialScope = (values: SettingsMap, base: string): DiffScope =>
  diffScope(values) === 'base' ? { kind: 'base', base } : { kind: 'head' };

const languages = new Map<string, string>(Object.entries({
  ts: 'typescript',
  tsx: 'tsx',
  js: 'javascript',
  mjs: 'javascript',
  cjs: 'javascript',
  jsx: 'jsx',
  php: 'php',
  blade: 'php',
  rs: 'rust',
  py: 'python',
  rb: 'ruby',
  go: 'go',
  json: 'json',
  md: 'markdown',
  css: 'css',
  scss: 'scss',
  html: 'html',
  vue: 'vue',
  yml: 'yaml',
  yaml: 'yaml',
  toml: 'toml',
  sh: 'bash',
  zsh: 'bash',
  bash: 'bash',
  sql: 'sql',
  xml: 'xml',
}));

export function fileLanguage(path: string): string {
  const dot = path.lastIndexOf('.');
  return (dot >= 0 && languages.get(path.slice(dot + 1).toLowerCase())) || 'plaintext';
}

export const statusMarks: Record<DiffStatus, { mark: string; className: string }> = {
  added: { mark: 'A', className: 'text-emerald-600 dark:text-emerald-400' },
  modified: { mark: 'M', className: 'text-amber-600 dark:text-amber-400' },
  deleted: { mark: 'D', className: 'text-red-600 dark:text-red-400' },
  renamed: { mark: 'R', className: 'text-signal-text' },
};

const sameEntry = (a: DiffEntry, b: DiffEntry) =>
  a.path === b.path &&
  a.old_path === b.old_path &&
  a.status === b.status &&
  a.additions === b.additions &&
  a.deletions === b.deletions &&
  a.binary === b.binary;

// A new list with the object the list before had for each entry that did not change, and the list
// before itself when nothing changed. A refresh then leaves the unchanged entries (nearly all of
// a long list) where they are: the page keeps one copy of them instead of dropping tens of
// thousands at once to the collector, and the tree and its rows keep what they made for them.
// Both lists come sorted by path, so they are walked side by side. Where the core's order (by
// bytes) and the page's (by UTF-16 units) differ, for names beyond the Basic Multilingual Plane,
// an entry may be missed and taken new: the list stays right, only less of it is kept. A
// generator that yields after each entry, for `runInSlices`; `keepUnchanged` runs it whole.
export function* keepUnchangedWork(before: readonly DiffEntry[], after: DiffEntry[]): Generator<void, DiffEntry[]> {
  if (before.length === 0) return after;
  let same = before.length === after.length;
  const kept = new Array<DiffEntry>(after.length);
  let at = 0;
  for (let i = 0; i < after.length; i++) {
    const next = after[i] as DiffEntry;
    while (at < before.length && (before[at] as DiffEntry).path < next.path) at++;
    const old = before[at];
    const entry = old && old.path === next.path && sameEntry(old, next) ? old : next;
    if (old?.path === next.path) at++;
    if (entry !== before[i]) same = false;
    kept[i] = entry;
    yield;
  }
  return same ? (before as DiffEntry[]) : kept;
}

export const keepUnchanged = (before: readonly DiffEntry[], after: DiffEntry[]): DiffEntry[] =>
  runWhole(keepUnchangedWork(before, after));

export type DiffTreeRow =
  | { kind: 'dir'; path: string; name: string; depth: number; files: number; collapsed: boolean }
  | { kind: 'file'; path: string; name: string; depth: number; entry: DiffEntry };

interface Folder {
  path: string;
  parent: Folder | null;
  files: number;
  folders: Map<string, Folder>;
  entries: DiffEntry[];
  // Filled by the sort: sub-folders and files in natural order.
  sortedFolders: [string, Folder][];
  sortedEntries: DiffEntry[];
}

// A folder's sort: its sub-folders' names and its entries as they came, and the orders that sort
// them.
interface Order {
  names: string[];
  entries: DiffEntry[];
  folders: number[];
  files: number[];
}

// The changed files as a sorted folder tree, the rows of any set of collapsed folders.
export interface DiffTree {
  root: Folder;
  orders: ReadonlyMap<string, Order>;
}

const natural = new Intl.Collator(undefined, { numeric: true });

const folder = (path: string, parent: Folder | null): Folder => ({
  path,
  parent,
  files: 0,
  folders: new Map(),
  entries: [],
  sortedFolders: [],
  sortedEntries: [],
});

const byNatural = (a: string, b: string) => natural.compare(a, b);

// Below this many names a folder is sorted in one go. The collation of long paths costs several
// microseconds a comparison in the web view, so the steps between two yields stay at a few
// comparisons.
const sortedAtOnce = 16;
const comparesPerYield = 8;

// The indexes of `names` in natural order, as a stable sort of the whole list gives them. A
// larger folder is merge-sorted from runs sorted in one go, yielding every few comparisons, so
// that its sort can run in slices.
function* naturalOrder(names: readonly string[]): Generator<void, number[]> {
  const order = names.map((_, i) => i);
  const compare = (a: number, b: number) => byNatural(names[a] as string, names[b] as string);
  if (names.length <= sortedAtOnce) return order.sort(compare);
  const n = order.length;
  const run = sortedAtOnce;
  for (let lo = 0; lo < n; lo += run) {
    const sorted = order.slice(lo, lo + run).sort(compare);
    for (let i = 0; i < sorted.length; i++) order[lo + i] = sorted[i] as number;
    yield;
  }
  let from = order;
  let to: number[] = new Array<number>(n);
  let compares = 0;
  for (let width = run; width < n; width *= 2) {
    for (let lo = 0; lo < n; lo += 2 * width) {
      const mid = Math.min(lo + width, n);
      const hi = Math.min(lo + 2 * width, n);
      let i = lo;
      let j = mid;
      let k = lo;
      while (i < mid && j < hi) {
        // Ties take the left run first: the merge keeps the order a stable sort keeps.
        to[k++] = compare(from[i] as number, from[j] as number) <= 0 ? (from[i++] as number) : (from[j++] as number);
        if (++compares % comparesPerYield === 0) yield;
      }
      while (i < mid) to[k++] = from[i++] as number;
      while (j < hi) to[k++] = from[j++] as number;
    }
    [from, to] = [to, from];
  }
  return from;
}

const sameNames = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((name, i) => name === b[i]);

// Entries of a refreshed list that did not change are the same objects (`keepUnchanged`), so
// most folders are told alike without comparing their paths.
const samePaths = (a: readonly DiffEntry[], b: readonly DiffEntry[]) =>
  a.length === b.length && a.every((e, i) => e === b[i] || e.path === (b[i] as DiffEntry).path);

// The folder of `dir` (a path without its file name, '' for the top), made with the folders above
// it where they are not there yet.
function folderOf(byPath: Map<string, Folder>, dir: string): Folder {
  const known = byPath.get(dir);
  if (known) return known;
  const cut = dir.lastIndexOf('/');
  const parent = folderOf(byPath, cut < 0 ? '' : dir.slice(0, cut));
  const made = folder(dir, parent);
  parent.folders.set(dir.slice(cut + 1), made);
  byPath.set(dir, made);
  return made;
}

// Natural order is a locale's collation and costs far more than building the tree: a folder
// whose sub-folders' names, or whose files, are those it had in `previous` (the tree of the list
// before) takes that tree's order for them, so a reload after an agent's writes sorts only the
// folders they changed. A generator that yields between short steps, for `runInSlices`;
// `diffTree` runs it whole.
export function* diffTreeWork(entries: readonly DiffEntry[], previous: DiffTree | null = null): Generator<void, DiffTree> {
  const root = folder('', null);
  const byPath = new Map<string, Folder>([['', root]]);
  for (const entry of entries) {
    const cut = entry.path.lastIndexOf('/');
    const at = folderOf(byPath, cut < 0 ? '' : entry.path.slice(0, cut));
    at.entries.push(entry);
    for (let up: Folder | null = at; up; up = up.parent) up.files++;
    yield;
  }

  const orders = new Map<string, Order>();
  const pending: Folder[] = [root];
  while (pending.length > 0) {
    const at = pending.pop() as Folder;
    const subs = [...at.folders];
    const names = subs.map(([name]) => name);
    const before = previous?.orders.get(at.path);
    const namesAlike = !!before && sameNames(before.names, names);
    const filesAlike = !!before && samePaths(before.entries, at.entries);
    let order: Order;
    if (before && namesAlike && filesAlike) order = before;
    else {
      const folders = namesAlike ? (before as Order).folders : yield* naturalOrder(names);
      const files = filesAlike ? (before as Order).files : yield* naturalOrder(at.entries.map((e) => e.path));
      order = { names, entries: at.entries, folders, files };
    }
    orders.set(at.path, order);
    at.sortedFolders = order.folders.map((i) => subs[i] as [string, Folder]);
    at.sortedEntries = order.files.map((i) => at.entries[i] as DiffEntry);
    for (const [, sub] of at.sortedFolders) pending.push(sub);
    yield;
  }
  return { root, orders };
}

export const diffTree = (entries: readonly DiffEntry[], previous: DiffTree | null = null): DiffTree =>
  runWhole(diffTreeWork(entries, previous));

// The row of each entry, made once: a refreshed list's unchanged entries are the same objects,
// so their rows are too and the tree draws none of them again.
const fileRows = new WeakMap<DiffEntry, DiffTreeRow>();

function fileRow(entry: DiffEntry, depth: number): DiffTreeRow {
  const made = fileRows.get(entry);
  if (made?.depth === depth) return made;
  const row: DiffTreeRow = { kind: 'file', path: entry.path, name: entry.path.slice(entry.path.lastIndexOf('/') + 1), depth, entry };
  fileRows.set(entry, row);
  return row;
}

// Every folder level is a row of its own; sub-folders come before files, both in natural order.
// A generator for `runInSlices`, as `diffTreeWork`; `treeRows` runs it whole.
export function* treeRowsWork(tree: DiffTree, collapsed: ReadonlySet<string>): Generator<void, DiffTreeRow[]> {
  const rows: DiffTreeRow[] = [];
  function* emit(at: Folder, depth: number): Generator<void, void> {
    for (const [name, sub] of at.sortedFolders) {
      const shut = collapsed.has(sub.path);
      rows.push({ kind: 'dir', path: sub.path, name, depth, files: sub.files, collapsed: shut });
      if (!shut) yield* emit(sub, depth + 1);
    }
    for (const entry of at.sortedEntries) {
      rows.push(fileRow(entry, depth));
      yield;
    }
  }
  yield* emit(tree.root, 0);
  return rows;
}

export const treeRows = (tree: DiffTree, collapsed: ReadonlySet<string>): DiffTreeRow[] =>
  runWhole(treeRowsWork(tree, collapsed));

export const diffTreeRows = (entries: readonly DiffEntry[], collapsed: ReadonlySet<string>): DiffTreeRow[] =>
  treeRows(diffTree(entries), collapsed);

// The folders above a path, outermost first: a/b/c.txt → a, a/b.
export function ancestorsOf(path: string): string[] {
  const out: string[] = [];
  for (let i = path.indexOf('/'); i >= 0; i = path.indexOf('/', i + 1)) out.push(path.slice(0, i));
  return out;
}

// The file a prev/next step reaches, or null when the step is not possible. A scan of the rows,
// with nothing made: the panel asks on every render, and a list has tens of thousands of rows.
export function stepFile(rows: readonly DiffTreeRow[], selected: string | null, delta: -1 | 1): string | null {
  if (selected === null) return null;
  const at = rows.findIndex((r) => r.kind === 'file' && r.path === selected);
  if (at < 0) return null;
  for (let i = at + delta; i >= 0 && i < rows.length; i += delta) {
    const row = rows[i] as DiffTreeRow;
    if (row.kind === 'file') return row.path;
  }
  return null;
}
