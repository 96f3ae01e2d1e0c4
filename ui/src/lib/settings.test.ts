import { describe, expect, it } from 'vitest';
import {
  branchPrefixDefault,
  branchPrefixes,
  codexExtraArgs,
  collapsedWorkspaces,
  finishCleanup,
  finishMode,
  newQuickText,
  quickTexts,
  terminalColors,
  terminalPrefs,
  toggleCollapsedWorkspace,
  resolveTheme,
} from './settings';

describe('settings readers', () => {
  it.each([
    ['8', 13],
    ['25', 13],
    ['big', 13],
    [undefined, 13],
    ['', 13],
    ['9', 9],
    ['24', 24],
  ])('terminal_font_size %s reads as %s', (stored, size) => {
    expect(terminalPrefs(stored === undefined ? {} : { terminal_font_size: stored }).fontSize).toBe(size);
  });

  it.each([
    ['2', 2],
    ['2.1', 1.2],
    ['1', 1],
    ['Infinity', 1.2],
  ])('terminal_line_height %s reads as %s', (stored, height) => {
    expect(terminalPrefs({ terminal_line_height: stored }).lineHeight).toBe(height);
  });

  it('falls back on every unknown value', () => {
    expect(terminalPrefs({ terminal_theme: 'sepia', terminal_cursor: 'beam', claude_theme: 'x', terminal_font: '' })).toEqual({
      theme: 'system',
      fontFamily: '"IBM Plex Mono", ui-monospace, Menlo, monospace',
      fontSize: 13,
      lineHeight: 1.2,
      cursorStyle: 'block',
      claudeTheme: 'follow',
    });
    expect(finishMode({ finish_mode: 'abandon' })).toBe('pr');
    expect(resolveTheme('system', true)).toBe('dark');
    expect(terminalColors('system').background).toBe('#f4f5f8');
  });

  it.each([
    { values: {}, mode: 'merge' as const, cleanup: true },
    { values: { finish_cleanup_merge: '0' }, mode: 'merge' as const, cleanup: false },
    { values: { finish_cleanup_merge: '1' }, mode: 'merge' as const, cleanup: true },
    { values: {}, mode: 'pr' as const, cleanup: false },
    { values: { finish_cleanup_pr: '1' }, mode: 'pr' as const, cleanup: true },
    { values: { finish_cleanup_pr: '0' }, mode: 'abandon' as const, cleanup: true },
  ])('finish cleanup of $mode with $values is $cleanup', ({ values, mode, cleanup }) => {
    expect(finishCleanup(values as Record<string, string>, mode)).toBe(cleanup);
  });
});

describe('codex arguments', () => {
  it.each([
    ['--model o3 -v', ['--model', 'o3', '-v']],
    ['--name "two words"', ['--name', 'two words']],
    ["a'b c'd", ['ab cd']],
    ['   \t ', []],
    ['""', ['']],
    ["x '' y", ['x', '', 'y']],
    ['"unclosed rest of it', ['unclosed rest of it']],
    ['say "it\'s"', ['say', "it's"]],
  ])('%j → %j', (text, args) => {
    expect(codexExtraArgs({ codex_args: text })).toEqual(args);
  });
});

describe('quick texts', () => {
  const defaults = quickTexts({});
  it('offers the built-in ones while none are stored', () => {
    expect(defaults.map((q) => [q.id, q.send])).toEqual([
      ['commit', false],
      ['ship', true],
      ['continue', false],
    ]);
  });

  it.each([
    ['an empty list', '[]', []],
    ['an object', '{"id":"a"}', defaults],
    ['not JSON', 'commit,ship', defaults],
    [
      'entries of mixed quality',
      '[{"id":"","label":"x","text":"y"},{"id":"a","label":"A","text":"go","send":"yes"},{"id":"b","label":"B","text":"t","send":true,"extra":1},7]',
      [
        { id: 'a', label: 'A', text: 'go', send: false },
        { id: 'b', label: 'B', text: 't', send: true },
      ],
    ],
  ])('%s', (_, raw, list) => {
    expect(quickTexts(raw === undefined ? {} : { quick_texts: raw })).toEqual(list);
  });

  it('gives the same list object for the same stored text', () => {
    const raw = '[{"id":"a","label":"A","text":"go"}]';
    expect(quickTexts({ quick_texts: raw })).toBe(quickTexts({ quick_texts: raw }));
  });

  it('numbers a new quick text past the ids already taken', () => {
    const list = [
      { id: 'quick-3', label: '', text: '', send: false },
      { id: 'x', label: '', text: '', send: false },
    ];
    expect(newQuickText(list)).toEqual({ id: 'quick-4', label: '', text: '', send: false });
  });
});

describe('collapsed ids', () => {
  it('keeps only positive integers and toggles by removing or appending', () => {
    const values = { sidebar_collapsed: ',3,,abc,-2,4,0,2.5' };
    expect([...collapsedWorkspaces(values)]).toEqual([3, 4]);
    expect(toggleCollapsedWorkspace(values, 3)).toBe('4');
    expect(toggleCollapsedWorkspace(values, 9)).toBe('3,4,9');
    expect(toggleCollapsedWorkspace({ sidebar_collapsed: '5' }, 5)).toBe('');
  });
});

describe('branch prefixes', () => {
  const defaults = ['feat', 'fix', 'chore', 'refactor', 'docs', 'test', 'style'];
  it.each<[string | undefined, string[]]>([
    [undefined, defaults],
    ['not json', defaults],
    ['{"a":1}', defaults],
    ['[]', []],
    ['[" hotfix/ ", "hotfix", "feat//", 3, null, "a/b", "-x", "x.", "x.lock", "a..b", "v1.2_rc-3"]', ['hotfix', 'feat', 'v1.2_rc-3']],
  ])('branch_prefixes %s reads as %j', (stored, list) => {
    expect(branchPrefixes(stored === undefined ? {} : { branch_prefixes: stored })).toEqual(list);
  });

  it.each<[Record<string, string>, string | null]>([
    [{}, 'feat'],
    [{ branch_prefix_default: '' }, null],
    [{ branch_prefix_default: 'fix' }, 'fix'],
    [{ branch_prefix_default: 'gone' }, 'feat'],
    [{ branch_prefixes: '["ops"]', branch_prefix_default: 'fix' }, 'ops'],
    [{ branch_prefixes: '[]' }, null],
  ])('%j gives the default prefix %s', (stored, prefix) => {
    expect(branchPrefixDefault(stored)).toBe(prefix);
  });
});
