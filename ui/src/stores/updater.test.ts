import { describe, expect, it } from 'vitest';
import { updateHint } from './updater';

const info = { version: '1.21.0', current_version: '1.20.0', notes: null, date: null, installed: false };
const at = new Date(2026, 0, 1, 9, 5).getTime();
const base: Parameters<typeof updateHint>[0] = {
  phase: 'idle',
  available: null,
  checkedAt: null,
  error: null,
};

describe('update hint', () => {
  it.each([
    { what: 'an error over everything', s: { phase: 'checking', available: info, error: 'offline' }, hint: 'offline' },
    { what: 'a check under way', s: { phase: 'checking', available: info }, hint: 'Checking…' },
    { what: 'an update ready', s: { phase: 'ready', available: info, checkedAt: at }, hint: '1.21.0 is installed, restart to use it' },
    { what: 'an installed one', s: { available: { ...info, installed: true } }, hint: '1.21.0 is installed, restart to use it' },
    { what: 'an available one', s: { available: info, checkedAt: at }, hint: '1.21.0 is available, you run 1.20.0' },
    { what: 'a check without update', s: { checkedAt: at }, hint: 'Up to date, checked at 09:05' },
    { what: 'no check yet', s: {}, hint: 'Checked at startup, then every few hours' },
  ] as const)('$what', ({ s, hint }) => {
    expect(updateHint({ ...base, ...s })).toBe(hint);
  });
});
