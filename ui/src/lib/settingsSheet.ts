// The settings sheet's own rules: its sections, which one shows, and the texts the General and
// Notifications sections derive from the stored values and the core's answers.

import type { SettingsMap, Sound } from '../bridge/types';

export const sheetSections = [
  { id: 'general', label: 'General', glyph: '⚙' },
  { id: 'notifications', label: 'Notifications', glyph: '◔' },
  { id: 'terminal', label: 'Terminal', glyph: '❯' },
  { id: 'quicktexts', label: 'Quick texts', glyph: '⌁' },
  { id: 'workspaces', label: 'Workspaces', glyph: '⎇' },
  { id: 'apps', label: 'Apps', glyph: '⧉' },
  { id: 'vantorel', label: 'Vantorel', glyph: '◫' },
  { id: 'requirements', label: 'Requirements', glyph: '◎' },
  { id: 'about', label: 'About', glyph: 'ⓘ' },
] as const;

export type SheetSection = (typeof sheetSections)[number]['id'];

export const isSheetSection = (id: unknown): id is SheetSection => sheetSections.some((s) => s.id === id);

// A known section is shown as asked; anything else shows the one shown last.
export const sectionToShow = (requested: unknown, last: SheetSection): SheetSection =>
  isSheetSection(requested) ? requested : last;

type NotifyLevel = 'all' | 'important' | 'none';

export const notifyLevels: { value: NotifyLevel; label: string; hint: string }[] = [
  { value: 'all', label: 'All', hint: 'Permission, question and done' },
  { value: 'important', label: 'Important', hint: 'Permission and question only' },
  { value: 'none', label: 'None', hint: 'No native notification' },
];

export const notifyLevel = (v: SettingsMap): NotifyLevel =>
  v.notify_level === 'important' || v.notify_level === 'none' ? v.notify_level : 'all';

// A sound's name as shown: without its extension.
export const soundLabel = (name: string) => name.replace(/\.[^.]+$/, '') || name;

const SYSTEM_SOUNDS = '/usr/share/sounds/';

interface SoundChoice {
  stored: string;
  // Stored but no longer installed; never said while the list is empty (loading, or outside).
  missing: boolean;
  hint: string;
  system: Sound[];
  own: Sound[];
}

export function soundChoice(stored: string | undefined, sounds: Sound[]): SoundChoice {
  const name = stored ?? '';
  const missing = name !== '' && sounds.length > 0 && !sounds.some((s) => s.name === name);
  let hint = 'Silent';
  if (missing) hint = `${name} was not found, nothing plays`;
  else if (name !== '') hint = soundLabel(name);
  return {
    stored: name,
    missing,
    hint,
    system: sounds.filter((s) => s.path.startsWith(SYSTEM_SOUNDS)),
    own: sounds.filter((s) => !s.path.startsWith(SYSTEM_SOUNDS)),
  };
}

export type Tone = 'green' | 'red' | 'amber' | 'plain';

// The label and hint of the desktop's notification permission; null is not known yet.
export function permissionText(state: string | null): { state: string; tone: Tone; hint: string } {
  const hint = 'Reported by the desktop for this app';
  if (state === 'granted') return { state: 'allowed', tone: 'green', hint };
  if (state === 'denied') return { state: 'denied', tone: 'red', hint: 'Allow Vantorel Tavrick in the notification settings to get them back' };
  if (state === 'prompt') return { state: 'not asked yet', tone: 'amber', hint };
  return { state: 'permission unknown', tone: 'plain', hint };
}

// The application's version as the About section shows it: empty outside the shell.
export const versionLabel = (version: string) => version || 'dev';
