// Rules of the diff panel: scope keys, file languages for colouring and the rows of the file tree.

import type { DiffEntry, DiffScope, DiffStatus, Project, SettingsMap, Workspace } from '../bridge';
import { diffScope } from './settings';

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

export type DiffTreeRow =
  | { kind: 'dir'; path: string; name: string; depth: number; files: number; collapsed: boolean }
  | { kind: 'file'; path: string; name: string; depth: number; entry: DiffEntry };

interface Folder {
  path: string;
  files: number;
  folders: Map<string, Folder>;
  entries: DiffEntry[];
  // Filled by the sort: sub-folders and files in natural order.
  sortedFolders: [string, Folder][];
  sortedEntries: DiffEntry[];
}

// A folder's sort: its names as they came (the key) and the orders that sort them.
interface Order {
  key: string;
  folders: number[];
  entries: number[];
}

// The changed files as a sorted folder tree, the rows of any set of collapsed folders.
export interface DiffTree {
  root: Folder;
  orders: ReadonlyMap<string, Order>;
}

const natural = new Intl.Collator(undefined, { numeric: true });

const folder = (path: string): Folder => ({ path, files: 0, folders: new Map(), entries: [], sortedFolders: [], sortedEntries: [] });

const byNatural = (names: readonly string[]): number[] =>
  names.map((_, i) => i).sort((a, b) => natural.compare(names[a] as string, names[b] as string));

// Natural order is a locale's collation and costs far more than building the tree: a folder
// whose names are those it had in `previous` (the tree of the list before) takes that tree's
// order, so a reload after an agent's writes sorts only the folders they changed.
export function diffTree(entries: readonly DiffEntry[], previous: DiffTree | null = null): DiffTree {
  const root = folder('');
  for (const entry of entries) {
    const parts = entry.path.split('/');
    let at = root;
    at.files++;
    for (let i = 0; i < parts.length - 1; i++) {
      const name = parts[i] as string;
      let next = at.folders.get(name);
      if (!next) {
        next = folder(at.path ? `${at.path}/${name}` : name);
        at.folders.set(name, next);
      }
      next.files++;
      at = next;
    }
    at.entries.push(entry);
  }

  const orders = new Map<string, Order>();
  const sort = (at: Folder) => {
    const subs = [...at.folders];
    const names = subs.map(([name]) => name);
    const paths = at.entries.map((e) => e.path);
    const key = `${names.join('\0')}\u0001${paths.join('\0')}`;
    let order = previous?.orders.get(at.path);
    if (order?.key !== key) order = { key, folders: byNatural(names), entries: byNatural(paths) };
    orders.set(at.path, order);
    at.sortedFolders = order.folders.map((i) => subs[i] as [string, Folder]);
    at.sortedEntries = order.entries.map((i) => at.entries[i] as DiffEntry);
    for (const [, sub] of at.sortedFolders) sort(sub);
  };
  sort(root);
  return { root, orders };
}

// Every folder level is a row of its own; sub-folders come before files, both in natural order.
export function treeRows(tree: DiffTree, collapsed: ReadonlySet<string>): DiffTreeRow[] {
  const rows: DiffTreeRow[] = [];
  const emit = (at: Folder, depth: number) => {
    for (const [name, sub] of at.sortedFolders) {
      const shut = collapsed.has(sub.path);
      rows.push({ kind: 'dir', path: sub.path, name, depth, files: sub.files, collapsed: shut });
      if (!shut) emit(sub, depth + 1);
    }
    for (const entry of at.sortedEntries)
      rows.push({ kind: 'file', path: entry.path, name: entry.path.slice(entry.path.lastIndexOf('/') + 1), depth, entry });
  };
  emit(tree.root, 0);
  return rows;
}

export const diffTreeRows = (entries: readonly DiffEntry[], collapsed: ReadonlySet<string>): DiffTreeRow[] =>
  treeRows(diffTree(entries), collapsed);

// The folders above a path, outermost first: a/b/c.txt → a, a/b.
export function ancestorsOf(path: string): string[] {
  const out: string[] = [];
  for (let i = path.indexOf('/'); i >= 0; i = path.indexOf('/', i + 1)) out.push(path.slice(0, i));
  return out;
}

const fileRowPaths = (rows: readonly DiffTreeRow[]): string[] =>
  rows.filter((r) => r.kind === 'file').map((r) => r.path);

// The file a prev/next step reaches, or null when the step is not possible.
export function stepFile(rows: readonly DiffTreeRow[], selected: string | null, delta: -1 | 1): string | null {
  if (selected === null) return null;
  const files = fileRowPaths(rows);
  const at = files.indexOf(selected);
  if (at < 0) return null;
  return files[at + delta] ?? null;
}
