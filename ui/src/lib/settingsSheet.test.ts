import { describe, expect, it } from 'vitest';
import { permissionText, sectionToShow, soundChoice } from './settingsSheet';

const sounds = [
  { name: 'bell.oga', path: '/usr/share/sounds/freedesktop/stereo/bell.oga' },
  { name: 'mine.wav', path: '/home/u/.local/share/sounds/mine.wav' },
];

describe('settings sheet rules', () => {
  it.each([
    { requested: 'apps', last: 'general', shown: 'apps' },
    { requested: null, last: 'apps', shown: 'apps' },
    { requested: undefined, last: 'quicktexts', shown: 'quicktexts' },
    { requested: 'about', last: 'apps', shown: 'about' },
    { requested: 'no-such', last: 'terminal', shown: 'terminal' },
    { requested: 'General', last: 'about', shown: 'about' },
  ] as const)('asked for $requested after $last shows $shown', ({ requested, last, shown }) => {
    expect(sectionToShow(requested, last)).toBe(shown);
  });

  it.each([
    { stored: 'bell.oga', list: sounds, missing: false, hint: 'bell' },
    { stored: 'gone.oga', list: sounds, missing: true, hint: 'gone.oga was not found, nothing plays' },
    { stored: 'gone.oga', list: [], missing: false, hint: 'gone' },
    { stored: '', list: sounds, missing: false, hint: 'Silent' },
    { stored: undefined, list: [], missing: false, hint: 'Silent' },
  ])('sound $stored among $list.length sounds: missing $missing', ({ stored, list, missing, hint }) => {
    const choice = soundChoice(stored, list);
    expect([choice.missing, choice.hint]).toEqual([missing, hint]);
  });

  it('puts the sounds under /usr/share/sounds/ in System and the others in Your sounds', () => {
    const choice = soundChoice('', sounds);
    expect(choice.system.map((s) => s.name)).toEqual(['bell.oga']);
    expect(choice.own.map((s) => s.name)).toEqual(['mine.wav']);
  });

  it.each([
    { state: 'granted', text: 'allowed', tone: 'green', hint: 'Reported by the desktop for this app' },
    { state: 'denied', text: 'denied', tone: 'red', hint: 'Allow Vantorel Tavrick in the notification settings to get them back' },
    { state: 'prompt', text: 'not asked yet', tone: 'amber', hint: 'Reported by the desktop for this app' },
    { state: 'prompt-with-rationale', text: 'permission unknown', tone: 'plain', hint: 'Reported by the desktop for this app' },
    { state: null, text: 'permission unknown', tone: 'plain', hint: 'Reported by the desktop for this app' },
  ])('permission $state reads "$text"', ({ state, text, tone, hint }) => {
    expect(permissionText(state)).toEqual({ state: text, tone, hint });
  });
});
