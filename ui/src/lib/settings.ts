// Readers of the settings map: every key's encoding, default and range in one place. Each reader
// is a pure function of the map, so a local write shows at once wherever the value is read.

import type { AgentName, FinishMode, SettingsMap } from '../bridge';

export type Theme = 'light' | 'dark' | 'system';
type CursorStyle = 'block' | 'bar' | 'underline';
type ClaudeTheme = 'follow' | 'keep';
type DiffScopeKind = 'base' | 'head';

export const terminalFonts: { label: string; value: string }[] = [
  { label: 'IBM Plex Mono', value: '"IBM Plex Mono", ui-monospace, Menlo, monospace' },
  { label: 'SF Mono', value: '"SF Mono", ui-monospace, Menlo, monospace' },
  { label: 'JetBrains Mono', value: '"JetBrains Mono", ui-monospace, Menlo, monospace' },
  { label: 'Fira Code', value: '"Fira Code", ui-monospace, Menlo, monospace' },
  { label: 'Menlo', value: 'Menlo, ui-monospace, monospace' },
];

interface TerminalPalette {
  background: string;
  foreground: string;
  cursor: string;
  cursorAccent: string;
  selectionBackground: string;
  selectionInactiveBackground: string;
  black: string;
  red: string;
  green: string;
  yellow: string;
  blue: string;
  magenta: string;
  cyan: string;
  white: string;
  brightBlack: string;
  brightRed: string;
  brightGreen: string;
  brightYellow: string;
  brightBlue: string;
  brightMagenta: string;
  brightCyan: string;
  brightWhite: string;
}

const lightPalette: TerminalPalette = {
  background: '#f4f5f8',
  foreground: '#14151c',
  cursor: '#2438e8',
  cursorAccent: '#f4f5f8',
  selectionBackground: '#2438e833',
  selectionInactiveBackground: '#2438e81a',
  black: '#20212b',
  red: '#c8352f',
  green: '#2f8a4c',
  yellow: '#b7791f',
  blue: '#2438e8',
  magenta: '#8f3ec7',
  cyan: '#1c8394',
  white: '#dfdfe5',
  brightBlack: '#6a6b77',
  brightRed: '#e0483f',
  brightGreen: '#3aa35c',
  brightYellow: '#d19a2a',
  brightBlue: '#5563f1',
  brightMagenta: '#a95ee0',
  brightCyan: '#2aa0b3',
  brightWhite: '#ffffff',
};

const darkPalette: TerminalPalette = {
  background: '#14151c',
  foreground: '#f4f5f8',
  cursor: '#5563f1',
  cursorAccent: '#14151c',
  selectionBackground: '#5563f14d',
  selectionInactiveBackground: '#5563f126',
  black: '#20212b',
  red: '#e5605a',
  green: '#5cc07a',
  yellow: '#e0b25a',
  blue: '#5563f1',
  magenta: '#bb85ea',
  cyan: '#5fc1d1',
  white: '#c4c5cd',
  brightBlack: '#6a6b77',
  brightRed: '#ef7a75',
  brightGreen: '#7ad494',
  brightYellow: '#efc77a',
  brightBlue: '#8391f7',
  brightMagenta: '#cfa2f2',
  brightCyan: '#84d3e0',
  brightWhite: '#ffffff',
};

export interface QuickText {
  id: string;
  label: string;
  text: string;
  send: boolean;
}

const defaultQuickTexts: QuickText[] = [
  { id: 'commit', label: 'Commit', text: 'Commit the current changes.', send: false },
  {
    id: 'ship',
    label: 'Ship',
    text: 'Commit the current changes, merge the branch into main and delete the branch.',
    send: true,
  },
  { id: 'continue', label: 'Continue', text: 'Continue.', send: false },
];

export const finishModes: { mode: FinishMode; title: string; action: string; busy: string; destructive: boolean }[] = [
  { mode: 'pr', title: 'Pull request', action: 'Push and open PR', busy: 'Opening the PR…', destructive: false },
  { mode: 'merge', title: 'Merge', action: 'Merge', busy: 'Merging…', destructive: false },
  { mode: 'abandon', title: 'Abandon', action: 'Abandon', busy: 'Abandoning…', destructive: true },
];

export function finishLabel(mode: FinishMode): string {
  const entry = finishModes.find((m) => m.mode === mode);
  return `Finish (${entry?.title ?? mode})…`;
}

const defaultBranchPrefixes = ['feat', 'fix', 'chore', 'refactor', 'docs', 'test', 'style'];

function oneOf<T extends string>(value: string | undefined, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

function numberIn(value: string | undefined, min: number, max: number, fallback: number): number {
  if (value === undefined || value.trim() === '') return fallback;
  const n = Number(value);
  return Number.isFinite(n) && n >= min && n <= max ? n : fallback;
}

export const appTheme = (v: SettingsMap): Theme => oneOf(v.app_theme, ['light', 'dark', 'system'], 'system');
export const defaultAgent = (v: SettingsMap): AgentName => oneOf(v.default_agent, ['claude', 'codex'], 'claude');
export const finishMode = (v: SettingsMap): 'pr' | 'merge' => oneOf(v.finish_mode, ['pr', 'merge'], 'pr');
export const diffScope = (v: SettingsMap): DiffScopeKind => (v.diff_scope === 'base' ? 'base' : 'head');
export const packageScriptsEnabled = (v: SettingsMap) => v.package_scripts !== '0';
export const agentTitlesEnabled = (v: SettingsMap) => v.tab_claude_titles !== 'off';
export const worktreeHooksEnabled = (v: SettingsMap) => v.claude_worktree_hooks !== '0';

export function terminalPrefs(v: SettingsMap) {
  return {
    theme: oneOf(v.terminal_theme, ['light', 'dark', 'system'], 'system') as Theme,
    fontFamily: v.terminal_font ? v.terminal_font : terminalFonts[0]!.value,
    fontSize: numberIn(v.terminal_font_size, 9, 24, 13),
    lineHeight: numberIn(v.terminal_line_height, 1, 2, 1.2),
    cursorStyle: oneOf(v.terminal_cursor, ['block', 'bar', 'underline'], 'block') as CursorStyle,
    claudeTheme: (v.claude_theme === 'keep' ? 'keep' : 'follow') as ClaudeTheme,
  };
}

export function resolveTheme(theme: Theme, systemIsDark: boolean): 'light' | 'dark' {
  if (theme === 'system') return systemIsDark ? 'dark' : 'light';
  return theme;
}

export const terminalColors = (theme: 'light' | 'dark' | Theme): TerminalPalette =>
  theme === 'dark' ? darkPalette : lightPalette;

export function finishCleanup(v: SettingsMap, mode: FinishMode): boolean {
  if (mode === 'abandon') return true;
  const stored = mode === 'pr' ? v.finish_cleanup_pr : v.finish_cleanup_merge;
  if (stored === undefined) return mode === 'merge';
  return stored === '1';
}

// Shell-like words without escapes: quotes group, and an unclosed quote runs to the end.
function splitArgs(text: string): string[] {
  const out: string[] = [];
  let word = '';
  let quote: '"' | "'" | null = null;
  let begun = false;
  for (const ch of text) {
    if (quote) {
      if (ch === quote) quote = null;
      else word += ch;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
      begun = true;
    } else if (/\s/.test(ch)) {
      if (begun) out.push(word);
      word = '';
      begun = false;
    } else {
      word += ch;
      begun = true;
    }
  }
  if (begun) out.push(word);
  return out;
}

export const codexExtraArgs = (v: SettingsMap) => splitArgs(v.codex_args ?? '');

let quickCache: { raw: string; list: QuickText[] } | null = null;

function parseQuickTexts(raw: string): QuickText[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return defaultQuickTexts;
  }
  if (!Array.isArray(parsed)) return defaultQuickTexts;
  const list: QuickText[] = [];
  for (const entry of parsed) {
    if (typeof entry !== 'object' || entry === null) continue;
    const { id, label, text, send } = entry as Record<string, unknown>;
    if (typeof id !== 'string' || id === '' || typeof label !== 'string' || typeof text !== 'string') continue;
    list.push({ id, label, text, send: send === true });
  }
  return list;
}

// The same stored text yields the same list object, so views keyed on it do not redraw.
export function quickTexts(v: SettingsMap): QuickText[] {
  const raw = v.quick_texts;
  if (raw === undefined) return defaultQuickTexts;
  if (quickCache?.raw !== raw) quickCache = { raw, list: parseQuickTexts(raw) };
  return quickCache.list;
}

export function newQuickText(list: QuickText[]): QuickText {
  const taken = new Set(list.map((q) => q.id));
  let n = list.length + 1;
  while (taken.has(`quick-${n}`)) n++;
  return { id: `quick-${n}`, label: '', text: '', send: false };
}

function idSet(text: string | undefined): Set<number> {
  const ids = new Set<number>();
  for (const piece of (text ?? '').split(',')) {
    if (piece.trim() === '') continue;
    const n = Number(piece);
    if (Number.isSafeInteger(n) && n > 0) ids.add(n);
  }
  return ids;
}

function toggled(text: string | undefined, id: number): string {
  const ids = [...idSet(text)];
  const next = ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id];
  return next.join(',');
}

export const collapsedWorkspaces = (v: SettingsMap) => idSet(v.sidebar_collapsed);
export const collapsedProjects = (v: SettingsMap) => idSet(v.sidebar_collapsed_projects);
export const toggleCollapsedWorkspace = (v: SettingsMap, id: number) => toggled(v.sidebar_collapsed, id);
export const toggleCollapsedProject = (v: SettingsMap, id: number) => toggled(v.sidebar_collapsed_projects, id);

// A prefix is one branch-name segment: no "/", no "..", and no ending git refuses.
export function isBranchPrefix(p: string): boolean {
  return /^[A-Za-z0-9][A-Za-z0-9._-]*$/.test(p) && !p.endsWith('.') && !p.endsWith('.lock') && !p.includes('..');
}

// Texts trimmed and stripped of trailing "/", kept when valid and new, in order; the rest ignored.
export function cleanBranchPrefixes(list: readonly unknown[]): string[] {
  const kept: string[] = [];
  for (const item of list) {
    if (typeof item !== 'string') continue;
    const p = item.trim().replace(/\/+$/, '');
    if (isBranchPrefix(p) && !kept.includes(p)) kept.push(p);
  }
  return kept;
}

export function branchPrefixes(v: SettingsMap): string[] {
  if (v.branch_prefixes === undefined) return defaultBranchPrefixes;
  try {
    const parsed: unknown = JSON.parse(v.branch_prefixes);
    if (Array.isArray(parsed)) return cleanBranchPrefixes(parsed);
  } catch {
    // not JSON: the defaults
  }
  return defaultBranchPrefixes;
}

// The prefix a new branch starts with; null for none (stored "", or an empty list).
export function branchPrefixDefault(v: SettingsMap): string | null {
  const stored = v.branch_prefix_default;
  if (stored === '') return null;
  const list = branchPrefixes(v);
  if (stored !== undefined && list.includes(stored)) return stored;
  return list[0] ?? null;
}
