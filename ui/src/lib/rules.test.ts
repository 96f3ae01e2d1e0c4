import { describe, expect, it } from 'vitest';
import type { Project, Workspace } from '../bridge';
import { project, workspace } from '../test/fixtures';
import { relativeAge } from './age';
import { nextQuietSet, rollUpState, sessionState } from './agentState';
import { mergeConflictPrompt, mergeSummary } from './merge';
import { matchingWorkspaces, projectColor, projectColors, projectInitials, workspaceLabel } from './projects';
import { inOrder, moved, optimistic } from './rollback';
import { clampWidth, storedWidth } from './widths';

describe('project display', () => {
  it.each([
    [{ name: 'web-shop admin' }, 'WS'],
    [{ name: 'tavrick' }, 'TA'],
    [{ name: '--!!--' }, '?'],
    [{ name: 'x', vantorel_project_key: 'ZQ' }, 'ZQ'],
    [{ name: 'x', initials: 'AB1', vantorel_project_key: 'ZQ' }, 'AB1'],
    [{ name: 'über_straße' }, 'ÜS'],
  ])('initials of %j are %s', (over, initials) => {
    expect(projectInitials(project(over))).toBe(initials);
  });

  it('derives a stable colour from the name when the stored one is not a known colour', () => {
    const stray = project({ name: 'tavrick', color: 'teal' as Project['color'] });
    const colour = projectColor(stray);
    expect(projectColors.map((c) => c.color)).toContain(colour);
    // h = fold(h*31 + code point) mod 2^32, then mod 9, computed independently here.
    let h = 0n;
    for (const ch of 'tavrick') h = (h * 31n + BigInt(ch.codePointAt(0)!)) % 2n ** 32n;
    expect(colour).toBe(projectColors[Number(h % 9n)]!.color);
    expect(projectColor(project({ color: 'pink' }))).toBe('pink');
  });

  it('labels a workspace by name, then site when stale, then branch', () => {
    expect(workspaceLabel(workspace({ name: 'Checkout' }))).toBe('Checkout');
    expect(workspaceLabel(workspace({ stale: true }))).toBe('app-feat-x');
    expect(workspaceLabel(workspace())).toBe('feat/x');
  });

  it.each([
    ['', true],
    ['  ', true],
    ['zq-t1', true],
    ['FEAT', true],
    ['APP', true],
    ['other', false],
  ])('filter %j matches: %s', (filter, match) => {
    const ws = workspace({ task_ref: 'ZQ-T12' });
    const p = project();
    expect(matchingWorkspaces([p], { [p.id]: [ws] }, filter)[p.id]).toEqual(match ? [ws] : []);
  });

  it('matches every project at once, keeping unchanged lists', () => {
    const projects = [project({ id: 1, name: 'shop' }), project({ id: 2, name: 'blog' })];
    const lists = {
      1: [workspace({ id: 1, branch: 'feat/cart' }), workspace({ id: 2, branch: 'fix/tax', task_ref: 'ZQ-T3' })],
      2: [workspace({ id: 3, branch: 'main', name: 'Cart page' })],
    };
    const shown = (filter: string) => {
      const got = matchingWorkspaces(projects, lists, filter);
      return projects.map((p) => (got[p.id] ?? []).map((w) => w.id));
    };
    const filters = ['', 'cart', 'CART ', 'zq-t3', 'shop', 'blo', 'tax', 'nothing'];
    expect(Object.fromEntries(filters.map((f) => [f, shown(f)]))).toEqual({
      '': [[1, 2], [3]],
      cart: [[1], [3]],
      'CART ': [[1], [3]],
      'zq-t3': [[2], []],
      shop: [[1, 2], []],
      blo: [[], [3]],
      tax: [[2], []],
      nothing: [[], []],
    });
    // A project wholly shown is its own list; one whose matches did not change keeps their array.
    const cart = matchingWorkspaces(projects, lists, 'cart');
    expect(matchingWorkspaces(projects, lists, 'shop')[1]).toBe(lists[1]);
    expect(matchingWorkspaces(projects, lists, 'car', cart)[1]).toBe(cart[1]);
    expect(matchingWorkspaces(projects, lists, 'tax', cart)[1]).not.toBe(cart[1]);
  });
});

describe('relativeAge', () => {
  const now = Date.parse('2026-03-01T12:00:00Z');
  const ago = (s: number) => new Date(now - s * 1000).toISOString().replace('T', ' ').slice(0, 19);
  it.each([
    [30, 'now'],
    [90, '2 min'],
    [59 * 60 + 40, '1 h'],
    [23 * 3600 + 40 * 60, '1 d'],
    [-3600, 'now'],
    [5 * 86400, '5 d'],
  ])('%s s ago is %s', (seconds, text) => {
    expect(relativeAge(ago(seconds), now)).toBe(text);
  });
  it('takes a time with a "T" as ISO', () => {
    expect(relativeAge('2026-03-01T11:00:00Z', now)).toBe('1 h');
  });
});

describe('agent states', () => {
  const s = (id: number, agent_status: Workspace['agent_status']) => ({ id, agent_status });
  it.each([
    ['waiting without item', s(1, 'waiting'), [], false, false, 'question'],
    ['waiting with permission', s(1, 'waiting'), [{ session_id: 1, kind: 'permission' as const }], false, false, 'permission'],
    ['waiting, item of another session', s(1, 'waiting'), [{ session_id: 2, kind: 'permission' as const }], false, false, 'question'],
    ['done, item dismissed', s(1, 'done'), [], false, false, 'idle'],
    ['done, unseen', s(1, 'done'), [{ session_id: 1, kind: 'done' as const }], false, false, 'done'],
    ['exited while working', s(1, 'working'), [], true, false, 'idle'],
    ['working and quiet', s(1, 'working'), [], false, true, 'quiet'],
  ])('%s', (_, session, items, exited, quiet, state) => {
    expect(sessionState(session, items, exited, quiet)).toBe(state);
  });

  it('rolls a group up to its most urgent state', () => {
    const quiet = new Set([1]);
    expect(rollUpState([s(1, 'working'), s(2, 'working')], [], {}, quiet)).toBe('working');
    expect(rollUpState([s(1, 'working'), s(2, 'done')], [{ session_id: 2, kind: 'done' }], {}, quiet)).toBe('done');
    expect(
      rollUpState([s(1, 'waiting'), s(2, 'waiting')], [{ session_id: 1, kind: 'permission' }, { session_id: 2, kind: 'question' }]),
    ).toBe('permission');
    expect(rollUpState([], [])).toBe('idle');
    expect(rollUpState([s(3, 'working')], [], { 3: 0 })).toBe('idle');
  });

  it('keeps the quiet set object while its members stay the same', () => {
    const first = nextQuietSet(new Set(), [4, 7]);
    expect(nextQuietSet(first, [7, 4])).toBe(first);
    expect([...nextQuietSet(first, [7])]).toEqual([7]);
    expect([...nextQuietSet(first, [4, 7, 9])]).toEqual([4, 7, 9]);
  });
});

describe('panel widths', () => {
  it.each([
    ['1000', 480],
    ['abc', 240],
    ['0', 240],
    ['', 240],
    ['-5', 240],
    ['199.6', 200],
    ['100', 180],
    [undefined, 240],
  ])('sidebar_width %s reads as %s', (stored, width) => {
    expect(storedWidth(stored === undefined ? {} : { sidebar_width: stored }, 'sidebar')).toBe(width);
  });
  it('clamps each panel to its own bounds', () => {
    expect(clampWidth('diff-files', 100)).toBe(160);
    expect(clampWidth('diff-review', 900)).toBe(560);
  });
});

describe('merge texts', () => {
  it.each([
    [[], 'merging feat/x into main · no conflict left'],
    [['a.php'], 'merging feat/x into main · 1 conflicted file'],
    [['a.php', 'b.php'], 'merging feat/x into main · 2 conflicted files'],
  ])('%j', (conflicted, summary) => {
    expect(mergeSummary({ source: 'feat/x', target: 'main', conflicted })).toBe(summary);
  });

  it('lists the conflicted files in the prompt between its fixed paragraphs', () => {
    const lines = mergeConflictPrompt({ source: 'feat/x', target: 'main', conflicted: ['a.php', 'src/b.ts', 'caf\uF7E9.php'] }).split('\n');
    expect(lines.slice(0, 7)).toEqual([
      'A merge of branch `feat/x` into `main` is in progress in this checkout and stopped on conflicts.',
      '',
      'Conflicted files:',
      '- a.php',
      '- src/b.ts',
      '- caf\\xE9.php',
      '',
    ]);
    expect(lines).toHaveLength(10);
    expect(lines[9]).toMatch(/^Do not run `git commit`.*when you are done\.$/);
  });
});

describe('optimistic changes', () => {
  const slot = <T,>(initial: T) => {
    const box = { value: initial };
    return { box, slot: { read: () => box.value, write: (v: T) => (box.value = v) } };
  };

  it('puts the old value back when the command fails and nothing changed since', async () => {
    const { box, slot: s } = slot('0');
    await expect(optimistic(s, '1', () => Promise.reject('nope'))).rejects.toBe('nope');
    expect(box.value).toBe('0');
  });

  it('keeps a later change made while the command ran', async () => {
    const { box, slot: s } = slot('0');
    let fail!: (e: unknown) => void;
    const running = optimistic(s, '1', () => new Promise((_, reject) => (fail = reject)));
    box.value = '0-later';
    fail('nope');
    await expect(running).rejects.toBe('nope');
    expect(box.value).toBe('0-later');
  });

  it('moves within the shortened list and refuses moves that change nothing', () => {
    expect(moved(['a', 'b', 'c'], 0, 2)).toEqual(['b', 'c', 'a']);
    expect(moved(['a', 'b', 'c'], 2, 0)).toEqual(['c', 'a', 'b']);
    expect(moved(['a', 'b'], 1, 1)).toBeNull();
    expect(moved(['a', 'b'], 0, 2)).toBeNull();
    expect(moved(['a', 'b'], 0, -1)).toBeNull();
  });

  it('restores an order with the current records', () => {
    const records = [{ id: 2, v: 'new' }, { id: 1, v: 'x' }, { id: 3, v: 'added' }];
    expect(inOrder(records, [1, 2], (r) => r.id)).toEqual([{ id: 1, v: 'x' }, { id: 2, v: 'new' }, { id: 3, v: 'added' }]);
  });
});
