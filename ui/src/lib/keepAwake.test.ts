import { describe, expect, it } from 'vitest';
import type { KeepAwakeStatus } from '../bridge/types';
import { useKeepAwakeStore } from '../stores/keepAwake';
import { shortMessage } from './home';
import { choiceTooltip, holdRemaining, holdShareLeft, isHolding, keepAwakeDetail, keepAwakeSummary } from './keepAwake';

const held = { session_id: 1, workspace_id: 1, project: 'p', workspace: 'w', session: null };
// Over the status a page starts with.
const status = (over: Partial<KeepAwakeStatus>): KeepAwakeStatus => ({ ...useKeepAwakeStore.getInitialState().status, ...over });

describe('keep-awake texts', () => {
  it.each([
    { over: {}, holding: false, summary: 'Free to sleep', detail: 'no assertion' },
    { over: { active: true, sessions: [held, held] }, holding: true, summary: 'Staying awake', detail: 'systemd-inhibit · 2 agents' },
    {
      over: { active: true, ac_only: true, manual: { since: 0, until: null } },
      holding: true,
      summary: 'Staying awake on AC power',
      detail: 'systemd-inhibit, AC only · by you',
    },
    {
      over: { active: true, ac_only: true, on_battery: true, sessions: [held] },
      holding: false,
      summary: 'Free to sleep on battery',
      detail: 'systemd-inhibit, AC only · on battery · 1 agent',
    },
  ])('$summary / $detail', ({ over, holding, summary, detail }) => {
    const s = status(over);
    expect([isHolding(s), keepAwakeSummary(s), keepAwakeDetail(s)]).toEqual([holding, summary, detail]);
  });

  it.each([
    [59_999, 'less than a minute left'],
    [61_000, '2 min left'],
    [90_000, '2 min left'],
    [3_600_000, '1 h left'],
    [3_660_001, '1 h 02 left'],
    [61 * 60_000, '1 h 01 left'],
    [120 * 60_000, '2 h left'],
    [-5, 'less than a minute left'],
  ])('%i ms left reads %s', (left, text) => {
    expect(holdRemaining(1_000_000 + left, 1_000_000)).toBe(text);
  });

  it.each([
    [{ since: 0, until: 1000 }, 250, 0.75],
    [{ since: 0, until: 1000 }, 2000, 0],
    [{ since: 0, until: null }, 5, 1],
    [{ since: 1000, until: 1000 }, 5, 1],
    [{ since: null, until: 1000 }, 5, 1],
  ])('share left of %o at %i is %d', (hold, now, share) => {
    expect(holdShareLeft(hold, now)).toBe(share);
  });

  it('says computer, not Mac', () => {
    expect(choiceTooltip('For 5 minutes')).toBe('Keep the computer awake for 5 minutes');
  });
});

describe('shortMessage', () => {
  it.each([
    { name: 'none', message: null, want: '' },
    { name: 'white space folded', message: '  a \n\t b  ', want: 'a b' },
    { name: '140 whole', message: 'x'.repeat(140), want: 'x'.repeat(140) },
    { name: '141 cut', message: 'x'.repeat(141), want: `${'x'.repeat(139)}…` },
    { name: 'cut by code point', message: '😀'.repeat(141), want: `${'😀'.repeat(139)}…` },
  ])('$name', ({ message, want }) => {
    expect(shortMessage(message)).toBe(want);
  });
});
