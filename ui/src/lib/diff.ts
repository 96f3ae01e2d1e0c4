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
}

const natural = new Intl.Collator(undefined, { numeric: true });

const folder = (path: string): Folder => ({ path, files: 0, folders: new Map(), entries: [] });

// Every folder level is a row of its own; sub-folders come before files, both in natural order.
export function diffTreeRows(entries: readonly DiffEntry[], collapsed: ReadonlySet<string>): DiffTreeRow[] {
  const root = folder('');
  for (const entry of entries) {
    const parts = entry.path.split('/');
    let at = root;
    at.files++;
    for (const name of parts.slice(0, -1)) {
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

  const rows: DiffTreeRow[] = [];
  const emit = (at: Folder, depth: number) => {
    for (const [name, sub] of [...at.folders].sort(([a], [b]) => natural.compare(a, b))) {
      const shut = collapsed.has(sub.path);
      rows.push({ kind: 'dir', path: sub.path, name, depth, files: sub.files, collapsed: shut });
      if (!shut) emit(sub, depth + 1);
    }
    for (const entry of [...at.entries].sort((a, b) => natural.compare(a.path, b.path)))
      rows.push({ kind: 'file', path: entry.path, name: entry.path.slice(entry.path.lastIndexOf('/') + 1), depth, entry });
  };
  emit(root, 0);
  return rows;
}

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
