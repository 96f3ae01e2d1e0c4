import { describe, expect, it } from 'vitest';
import {
  boardColumn,
  milestoneBranch,
  parseBoardProjects,
  parseMilestoneContext,
  parseMilestones,
  parseSpecList,
  parseTaskDetails,
  parseTasks,
  taskBranch,
  type TaskSummary,
} from './board';

const jsonTask = {
  prefixed_id: 'ZQ-T1',
  title: 'Login page',
  priority: 'p1',
  project: { name: 'Web' },
  milestone: { name: 'Beta', prefixed_id: 'ZQ-M1' },
  status: 'in_progress',
  pr_url: null,
};

describe('parseTasks', () => {
  it.each([
    ['an empty list after leading spaces', '   []', []],
    ['a line without brackets', '## To Do (1)\n- ZQ-T3: Just a title  ', [{ ref: 'ZQ-T3', title: 'Just a title', priority: '', project: '', milestone: '', status: 'todo' }]],
    ['"{" that is not JSON, read as Markdown', '{ not json\n## In Progress (1)\n- ZQ-T4: A [P2] (Web / Beta)', [{ ref: 'ZQ-T4', title: 'A', priority: 'P2', project: 'Web', milestone: 'Beta', status: 'in_progress' }]],
    ['a project without a milestone', '## To Do (1)\n- ZQ-T5: B [No priority] (Web)', [{ ref: 'ZQ-T5', title: 'B', priority: 'No priority', project: 'Web', milestone: '', status: 'todo' }]],
    ['"Done" kept with its status, unknown sections skipped', '## Done (1)\n- ZQ-T6: C [P1] (Web)\n## Blocked (1)\n- ZQ-T7: D [P1] (Web)\n- ZQ-T8 no colon', [{ ref: 'ZQ-T6', title: 'C', priority: 'P1', project: 'Web', milestone: '', status: 'done' }]],
    ['lines before any section', '- ZQ-T9: E [P1] (Web)', []],
  ])('Markdown: %s', (_, raw, want) => {
    expect(parseTasks(raw)).toEqual(want);
  });

  it('reads JSON with mapped priorities and the link only when sent', () => {
    const raw = JSON.stringify([jsonTask, { prefixed_id: 'ZQ-T2', title: 'x', priority: 'urgent', status: 'todo' }, { prefixed_id: 'ZQ-T3', status: 'todo' }]);
    expect(parseTasks(raw)).toEqual([
      { ref: 'ZQ-T1', title: 'Login page', priority: 'P1', project: 'Web', milestone: 'Beta', milestoneId: 'ZQ-M1', status: 'in_progress', prUrl: null },
      { ref: 'ZQ-T2', title: 'x', priority: 'urgent', project: '', milestone: '', milestoneId: null, status: 'todo' },
      { ref: 'ZQ-T3', title: '', priority: 'No priority', project: '', milestone: '', milestoneId: null, status: 'todo' },
    ]);
  });

  it('fails on JSON of the wrong shape', () => {
    expect(() => parseTasks('{"tasks": []}')).toThrow();
    expect(() => parseMilestones('[1]')).toThrow();
  });
});

describe('the other parsers', () => {
  it.each([
    ['JSON', JSON.stringify([{ prefixed_id: 'ZQ-M1', name: 'Beta', progress: { percent: 40, done: 2, total: 5 } }, { prefixed_id: 'ZQ-M2', name: 'GA' }])],
    ['Markdown', '# Milestones\n- **Beta** (ZQ-M1) — due soon | 40% (2/5)\n- **GA** (ZQ-M2)\n- GA (ZQ-M3)'],
  ])('milestones in %s', (_, raw) => {
    expect(parseMilestones(raw)).toEqual([
      { id: 'ZQ-M1', name: 'Beta', progress: '40% (2/5)' },
      { id: 'ZQ-M2', name: 'GA', progress: '' },
    ]);
  });

  it('reads a milestone context from JSON only', () => {
    expect(parseMilestoneContext(JSON.stringify({ prefixed_id: 'ZQ-M1', name: 'Beta', project: { name: 'Web' } }))).toEqual({
      id: 'ZQ-M1', name: 'Beta', progress: '', project: 'Web',
    });
    expect(parseMilestoneContext('# Milestone ZQ-M1')).toBeNull();
    expect(parseMilestoneContext('{"name": "no id"}')).toBeNull();
  });

  it.each([
    ['JSON', JSON.stringify([{ key: 'ZQ', name: 'Web', role: 'owner', url: 'https://b/zq' }, { key: 'AB', name: 'Api' }])],
    ['Markdown', '- **Web** (ZQ) — Role: owner\n- **Api** (AB) — Role: \n- **Ops** (OP)'],
  ])('board projects in %s', (_, raw) => {
    const got = parseBoardProjects(raw);
    expect(got[0]).toEqual({ key: 'ZQ', name: 'Web', role: 'owner', url: raw.startsWith('[') ? 'https://b/zq' : null });
    expect(got.length).toBe(raw.startsWith('[') ? 2 : 1);
    if (raw.startsWith('[')) expect(got[1]).toEqual({ key: 'AB', name: 'Api', role: '', url: null });
  });
});

describe('parseSpecList', () => {
  it.each([
    ['### ZQ-S4: Login', [{ id: 'ZQ-S4', title: 'Login' }]],
    ['### A1B-S12: Two words: and a colon', [{ id: 'A1B-S12', title: 'Two words: and a colon' }]],
    ['### ZQ-S4: Login\r', [{ id: 'ZQ-S4', title: 'Login' }]],
    ['## ZQ-S4: Login', []],
    ['#### ZQ-S4: Login', []],
    ['### zq-s4: Login', []],
    ['### ZQ-T4: Login', []],
    ['### ZQ-S4:', []],
    ['### ZQ-S4:Login', []],
    [' ### ZQ-S4: Login', []],
    ['intro\n### ZQ-S1: One\nbody text\n### ZQ-S2: Two', [{ id: 'ZQ-S1', title: 'One' }, { id: 'ZQ-S2', title: 'Two' }]],
  ])('%j', (text, specs) => expect(parseSpecList(text)).toEqual(specs));
});

describe('parseTaskDetails', () => {
  it('reads JSON messages with their dates and an unknown author', () => {
    const d = parseTaskDetails(JSON.stringify({
      ...jsonTask,
      description: 'Do it',
      messages: { general: [{ created_at: '2026-03-04T05:06:07Z', author: 'Ada', content: 'hi' }], technical: [{ content: 'x' }] },
    }));
    expect(d).toMatchObject({
      ref: 'ZQ-T1', description: 'Do it', technicalDescription: '', extra: '', prUrl: null,
      messages: [{ date: '2026-03-04 05:06', author: 'Ada', content: 'hi' }],
      technicalMessages: [{ date: '', author: 'Unknown', content: 'x' }],
    });
    expect(d.summary?.milestoneId).toBe('ZQ-M1');
  });

  const markdown = [
    '# Task: ZQ-T7 Login page',
    'Status: In Progress',
    '## Description',
    'Make the login page.',
    '## Technical Description',
    'No technical description',
    '## Recent Messages (last 5)',
    '- [2026-03-04 05:06] Ada: No messages',
    '  - [2026-03-04 05:07] Bob: see https://github.com/o/r/pull/9 too',
    '## Recent Technical Messages (last 5)',
    '- [2026-03-04 05:08] Bot: opened https://gitlab.com/g/sub/p/-/merge_requests/3',
    '## Acceptance',
    '# stray heading',
    '- works',
    '## Notes',
    'n',
  ].join('\n');

  it('reads Markdown sections, messages, the rest as extra, and the technical link first', () => {
    expect(parseTaskDetails(markdown)).toEqual({
      ref: 'ZQ-T7',
      description: 'Make the login page.',
      technicalDescription: '',
      messages: [{ date: '2026-03-04 05:07', author: 'Bob', content: 'see https://github.com/o/r/pull/9 too' }],
      technicalMessages: [{ date: '2026-03-04 05:08', author: 'Bot', content: 'opened https://gitlab.com/g/sub/p/-/merge_requests/3' }],
      extra: '## Acceptance\n- works\n\n## Notes\nn',
      prUrl: 'https://gitlab.com/g/sub/p/-/merge_requests/3',
    });
  });

  it.each([
    ['a GitHub pull request in a technical message', '## Recent Technical Messages\n- [d] Bot: https://github.com/o/r/pull/12', 'https://github.com/o/r/pull/12'],
    ['a Bitbucket one in the description', '## Description\nhttps://bitbucket.org/w/r/pull-requests/4', 'https://bitbucket.org/w/r/pull-requests/4'],
    ['an issue link is not one', '## Description\nhttps://github.com/o/r/issues/12', null],
    ['another host is not one', '## Description\nhttps://github.example.com/o/r/pull/12', null],
  ])('pull-request link: %s', (_, raw, want) => {
    expect(parseTaskDetails(`# Task: ZQ-T1\n${raw}`).prUrl).toBe(want);
  });
});

describe('boardColumn', () => {
  const t = (status: string, prUrl?: string | null): TaskSummary => ({ ref: 'ZQ-T1', title: '', priority: '', project: '', milestone: '', status, prUrl });
  const withLink = { ref: 'ZQ-T1', description: '', technicalDescription: '', messages: [], technicalMessages: [], extra: '', prUrl: 'https://github.com/o/r/pull/1' };
  it.each([
    [t('todo', 'https://github.com/o/r/pull/1'), undefined, 'todo'],
    [t('in_progress'), undefined, 'in_progress'],
    [t('in_progress', 'https://github.com/o/r/pull/1'), undefined, 'in_review'],
    [t('in_progress', null), withLink, 'in_review'],
    [t('done'), undefined, null],
    [t('blocked'), undefined, null],
  ])('%# %o', (task, details, want) => {
    expect(boardColumn(task, details)).toBe(want);
  });
});

describe('branch names', () => {
  const a21 = 'a'.repeat(20); // the dash after these sits at index 20
  it.each([
    ['Fix: crash on save', 'ZQ-T1', 'fix/crash-on-save-ZQ-T1'],
    ['feature — Café crème menu', 'ZQ-T2', 'feat/cafe-creme-menu-ZQ-T2'],
    ['Fixture loader', 'ZQ-T3', 'feat/fixture-loader-ZQ-T3'],
    ['Bump deps', 'ZQ-T4', 'chore/bump-deps-ZQ-T4'],
    ['chore - the bug list', 'ZQ-T5', 'fix/the-bug-list-ZQ-T5'],
    ['refactor:', 'ZQ-T6', 'chore/task-ZQ-T6'],
  ])('taskBranch(%s)', (title, ref, want) => {
    expect(taskBranch({ title, ref })).toBe(want);
  });

  it.each([
    ['short enough', 'Hello, World!', 'hello-world'],
    ['dash at index 21 cuts there', `${a21}b-${'c'.repeat(30)}`, `${a21}b`],
    ['dash at index 20 keeps 40', `${a21}-${'c'.repeat(30)}`, `${a21}-${'c'.repeat(19)}`],
    ['trailing dashes go after the cut', `${'a'.repeat(39)}--x${'y'.repeat(10)}`, 'a'.repeat(39)],
  ])('branch slug: %s', (_, input, want) => {
    expect(milestoneBranch({ id: 'ZQ-M1', name: input })).toBe(`feat/${want}-ZQ-M1`);
  });

  it('names a milestone branch', () => {
    expect(milestoneBranch({ id: 'ZQ-M3', name: 'Été 2026' })).toBe('feat/ete-2026-ZQ-M3');
    expect(milestoneBranch({ id: 'ZQ-M3', name: '!!' })).toBe('feat/milestone-ZQ-M3');
  });
});
