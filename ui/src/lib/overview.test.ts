import { describe, expect, it } from 'vitest';
import { agentStatusView, changesLine, listedCommits, upstreamText } from './overview';

describe('upstream text', () => {
  it.each([
    { git: null, text: '…' },
    { git: { dirty: false, unpushed: 3, has_upstream: true }, text: '3 unpushed' },
    { git: { dirty: true, unpushed: 0, has_upstream: true }, text: 'in sync' },
    // Commits since the base count as unpushed only once there is an upstream to push to.
    { git: { dirty: false, unpushed: 4, has_upstream: false }, text: 'never pushed' },
  ])('$text', ({ git, text }) => {
    expect(upstreamText(git)).toBe(text);
  });
});

describe('agent status', () => {
  it.each([
    { status: 'idle', quiet: false, text: 'no agent running', dot: 'grey', pulse: false },
    { status: 'something new', quiet: false, text: 'no agent running', dot: 'grey', pulse: false },
    { status: 'working', quiet: false, text: 'agent working', dot: 'accent', pulse: true },
    { status: 'waiting', quiet: false, text: 'agent waiting for you', dot: 'amber', pulse: false },
    { status: 'done', quiet: false, text: 'agent done', dot: 'green', pulse: false },
    { status: 'working', quiet: true, text: 'no activity detected for 5 minutes', dot: 'grey', pulse: false },
    // Quiet tabs say nothing about an agent that is not working.
    { status: 'waiting', quiet: true, text: 'agent waiting for you', dot: 'amber', pulse: false },
  ])('$status (quiet: $quiet) → $text', ({ status, quiet, ...view }) => {
    expect(agentStatusView(status, quiet)).toEqual(view);
  });
});

describe('changes line', () => {
  const changes = (changedFiles: number, uncommittedFiles: number) => ({ commits: [], changedFiles, uncommittedFiles });
  it.each([
    { is_main: false, base: 'main', c: changes(1, 0), line: '1 file vs main · working tree clean' },
    { is_main: false, base: 'develop', c: changes(12, 3), line: '12 files vs develop · 3 uncommitted' },
    { is_main: false, base: 'main', c: changes(0, 0), line: '0 files vs main · working tree clean' },
    { is_main: true, base: null, c: changes(0, 0), line: 'working tree clean' },
    { is_main: true, base: null, c: changes(0, 2), line: '2 uncommitted' },
  ])('$line', ({ c, line, ...w }) => {
    expect(changesLine(w, c)).toBe(line);
  });
});

it('lists five commits and counts the rest', () => {
  const commits = Array.from({ length: 7 }, (_, i) => ({ sha: `${i}`.repeat(40), subject: `c${i}`, age: '1 day ago' }));
  const { shown, more } = listedCommits(commits);
  expect(shown.map((c) => c.subject)).toEqual(['c0', 'c1', 'c2', 'c3', 'c4']);
  expect(more).toBe(2);
  expect(listedCommits(commits.slice(0, 5)).more).toBe(0);
});
