import { describe, expect, it } from 'vitest';
import type { CreateEvent, JsonValue } from '../bridge';
import { composeBranch, splitBranch, validateBranch } from './branches';
import { emptyProgress, foldCreationEvent, provisionalSite, stepDuration, type CreationProgress } from './creation';

const prefixes = ['feat', 'fix', 'chore'];

describe('branch names', () => {
  it.each([
    ['feat/add-thing', null],
    ['Release_1.2/x-y', null],
    ['', 'Branch name is required'],
    ['feat/add thing', 'No spaces allowed'],
    ['feat/\tx', 'No spaces allowed'],
    ['-name', 'Only letters, digits, / - _ and .'],
    ['pr:12a', 'Only letters, digits, / - _ and .'],
    ['feat/é', 'Only letters, digits, / - _ and .'],
    ['feature..x', 'Invalid git branch name'],
    ['a//b', 'Invalid git branch name'],
    ['name.', 'Invalid git branch name'],
    ['name/', 'Invalid git branch name'],
    ['name.lock', 'Invalid git branch name'],
  ])('%j → %j', (branch, reason) => {
    expect(validateBranch(branch)).toBe(reason);
  });

  it.each([
    // prefix, typed name, branch, reason
    ['feat', 'login', 'feat/login', null],
    [null, 'login', 'login', null],
    ['feat', 'pr:123', 'pr:123', null],
    [null, 'pr:123', 'pr:123', null],
    ['feat', 'pr:12a', 'feat/pr:12a', 'Only letters, digits, / - _ and .'],
    // An empty name is "required", not the "feat/" git would refuse.
    ['feat', '', 'feat/', 'Branch name is required'],
    [null, '-name', '-name', 'Only letters, digits, / - _ and .'],
    ['feat', 'hotfix/x', 'feat/hotfix/x', null],
  ])('%j + %j → %j', (prefix, name, branch, error) => {
    expect(composeBranch(prefix, name)).toEqual({ branch, error });
  });

  it.each([
    ['fix/login-page', { prefix: 'fix', name: 'login-page' }],
    ['hotfix/x', { prefix: null, name: 'hotfix/x' }],
    ['feat/a/b', { prefix: 'feat', name: 'a/b' }],
    ['feat', { prefix: null, name: 'feat' }],
    ['/feat', { prefix: null, name: '/feat' }],
  ])('splits %j', (branch, split) => {
    expect(splitBranch(branch, prefixes)).toEqual(split);
  });
});

describe('provisional site', () => {
  it.each([
    ['shop', 'feature/Add_Thing.x', 'shop-feature-add-thing-x'],
    ['My Shop', 'feature/Add_Thing.x', 'My Shop-feature-add-thing-x'],
    ['shop', 'pr:12', 'shop-pr-12'],
    ['shop', 'feat/été', 'shop-feat--t-'],
  ])('%j, %j → %j', (project, branch, site) => {
    expect(provisionalSite(project, branch)).toBe(site);
  });

  it('cuts a site past 59 characters to 52 and "-……"', () => {
    const at59 = provisionalSite('p', 'b'.repeat(57));
    expect(at59).toHaveLength(59);
    const site = provisionalSite('p', 'b'.repeat(58));
    expect(site).toBe(`p-${'b'.repeat(50)}-……`);
    expect(site).toHaveLength(55);
  });
});

describe('step durations', () => {
  it.each([
    [0, '0 ms'],
    [999, '999 ms'],
    [1000, '1.0 s'],
    [1250, '1.3 s'],
    [61_040, '61.0 s'],
  ])('%d ms → %s', (ms, label) => {
    expect(stepDuration(ms)).toBe(label);
  });
});

const line = (value: JsonValue): CreateEvent => ({ type: 'line', line: value });
const stderr = (text: string): CreateEvent => ({ type: 'stderr', text });
const exit = (code: number | null): CreateEvent => ({ type: 'exit', code });
const fold = (events: CreateEvent[]): CreationProgress =>
  events.reduce((p, e, i) => foldCreationEvent(p, e, 1000 * (i + 1)), emptyProgress());
const site = { site: 'shop-feat-x', path: '/p' };

describe('folding the tool stream', () => {
  it('lists steps by name, a repeated "running" twice, and closes the latest of a name', () => {
    const p = fold([
      line({ step: 'deps', status: 'running' }),
      line({ step: 'deps', status: 'running' }),
      line({ step: 'deps', status: 'done' }),
      line({ step: 'db', status: 'done', message: 'copied' }),
      line({ step: 'site', status: 'skipped' }),
    ]);
    expect(p.steps).toEqual([
      { name: 'deps', status: 'running', startedAt: 1000 },
      { name: 'deps', status: 'done', startedAt: 2000, endedAt: 3000 },
      { name: 'db copied', status: 'done', message: 'copied', startedAt: 4000, endedAt: 4000 },
      { name: 'site', status: 'skipped', startedAt: 5000, endedAt: 5000 },
    ]);
  });

  it('ignores lines that are not objects or not understood', () => {
    const p = fold([line([1]), line('text'), line(null), line({ event: 'other' }), line({ step: 3, status: 'done' })]);
    expect(p).toEqual(emptyProgress());
  });

  it('keeps usable and ready workspace objects apart, and only objects', () => {
    const p = fold([line({ event: 'usable', workspace: site }), line({ event: 'ready', workspace: 'x' })]);
    expect(p.usable).toEqual(site);
    expect(p.workspace).toBeNull();
  });

  it('takes an error line from stderr as the last error, other lines raw', () => {
    const p = fold([stderr('{"error":"no db"}'), stderr('plain'), stderr('{"error":3}'), stderr('{not json')]);
    expect(p.log).toEqual(['no db', 'plain', '{"error":3}', '{not json']);
    expect(p.lastError).toBe('no db');
  });

  it('marks the failing step and keeps that failure through the exit', () => {
    const p = fold([
      line({ step: 'db', status: 'running' }),
      stderr('{"error":"later"}'),
      line({ event: 'failed', step: 'db', message: 'mysql refused' }),
      exit(1),
    ]);
    expect(p.steps[0]).toMatchObject({ status: 'failed', endedAt: 3000 });
    expect(p.failure).toEqual({ step: 'db', message: 'mysql refused' });
    expect(p.exitCode).toBe(1);
    expect(fold([line({ event: 'failed' })]).failure).toEqual({ message: 'ws create failed' });
  });

  it.each<[string, CreateEvent[], CreationProgress['failure']]>([
    ['ready, then 0 despite error lines', [stderr('{"error":"warn"}'), line({ event: 'ready', workspace: site }), exit(0)], null],
    ['ready, then 3', [line({ event: 'ready', workspace: site }), exit(3)], null],
    ['no ws (200)', [stderr('{"error":"x"}'), exit(200)], { message: 'ws is not installed (see the sidebar hint)' }],
    ['0 without ready', [exit(0)], { message: 'ws create ended without a ready event' }],
    ['0 after an error line', [stderr('{"error":"no site"}'), exit(0)], { message: 'no site' }],
    ['3 without ready', [exit(3)], { message: 'ws create exited with code 3' }],
    ['an unknown code', [exit(null)], { message: 'ws create exited with code ?' }],
    ['3 after an error line', [stderr('{"error":"disk full"}'), exit(3)], { message: 'disk full' }],
  ])('exit: %s', (_, events, failure) => {
    expect(fold(events).failure).toEqual(failure);
  });
});
