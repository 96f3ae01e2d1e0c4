// What the keep-awake popover says about the core's status, and the manual hold's time left.

import type { KeepAwakeStatus, ManualHold } from '../bridge/types';

export type ManualOption = '5m' | '30m' | '1h' | 'until-switched-off';

export const keepAwakeChoices: { value: ManualOption; label: string; title: string }[] = [
  { value: '5m', label: '5 min', title: 'For 5 minutes' },
  { value: '30m', label: '30 min', title: 'For 30 minutes' },
  { value: '1h', label: '1 h', title: 'For 1 hour' },
  { value: 'until-switched-off', label: 'Until stopped', title: 'until you stop it' },
];

export const choiceTooltip = (title: string) => `Keep the computer awake ${title.toLowerCase()}`;

type Status = Pick<KeepAwakeStatus, 'active' | 'ac_only' | 'on_battery' | 'sessions' | 'manual'>;

// An AC-only hold on battery is held but has no effect.
export const isHolding = (s: Status) => s.active && !(s.ac_only && s.on_battery);

export function keepAwakeSummary(s: Status): string {
  if (isHolding(s)) return s.ac_only ? 'Staying awake on AC power' : 'Staying awake';
  return s.active ? 'Free to sleep on battery' : 'Free to sleep';
}

export function keepAwakeDetail(s: Status): string {
  if (!s.active) return 'no assertion';
  const parts = [s.ac_only ? 'systemd-inhibit, AC only' : 'systemd-inhibit'];
  if (s.ac_only && s.on_battery) parts.push('on battery');
  if (s.sessions.length > 0) parts.push(s.sessions.length === 1 ? '1 agent' : `${s.sessions.length} agents`);
  if (s.manual) parts.push('by you');
  return parts.join(' · ');
}

export function holdRemaining(until: number, now: number): string {
  const r = Math.max(0, until - now);
  if (r < 60000) return 'less than a minute left';
  const m = Math.ceil(r / 60000);
  if (m < 60) return `${m} min left`;
  const h = Math.floor(m / 60);
  const rest = m % 60;
  return rest === 0 ? `${h} h left` : `${h} h ${String(rest).padStart(2, '0')} left`;
}

export function holdShareLeft(hold: ManualHold, now: number): number {
  const { since, until } = hold;
  if (since === null || until === null || until <= since) return 1;
  return Math.min(1, Math.max(0, (until - now) / (until - since)));
}
