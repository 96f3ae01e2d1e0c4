import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import table from '../../../config/keys.json';
import { layoutKeys, layoutNames, pressFor, withCtrl } from '../test/keyboardLayouts';
import { keyFor, keyLabel, watchAltGraph } from './keys';

const press = (code: string, key: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean } = {}) => ({
  code,
  key,
  ctrlKey: mods.ctrl ?? false,
  shiftKey: mods.shift ?? false,
  altKey: mods.alt ?? false,
  metaKey: false,
});

describe('the key table', () => {
  it.each([
    ['Ctrl+Shift+T', press('KeyT', 'T', { ctrl: true, shift: true }), 'new-shell-tab'],
    ['Ctrl+Shift+A', press('KeyA', 'A', { ctrl: true, shift: true }), 'new-agent-tab'],
    ['Ctrl+T is the terminal’s', press('KeyT', 't', { ctrl: true }), null],
    ['Ctrl+Shift+Q', press('KeyQ', 'Q', { ctrl: true, shift: true }), 'close-window'],
    ['Ctrl+Q', press('KeyQ', 'q', { ctrl: true }), 'quit'],
    // AZERTY: the key left of 2 types "&" and needs no Shift for it; the physical key counts.
    ['Digit1 on a layout where it types "&"', press('Digit1', '&', { ctrl: true }), 'workspace-1'],
    ['the same with Shift held', press('Digit1', '1', { ctrl: true, shift: true }), 'workspace-1'],
    ['Ctrl+Shift+] as the alternate of next tab', press('BracketRight', '}', { ctrl: true, shift: true }), 'next-tab'],
    ['Ctrl+PageUp', press('PageUp', 'PageUp', { ctrl: true }), 'previous-tab'],
    ['Alt spoils a chord', press('KeyK', 'K', { ctrl: true, shift: true, alt: true }), null],
    // Russian: no Latin letter on the key, so its place; its punctuation keys are not Latin ones.
    ['Ctrl+й, the place of Q', press('KeyQ', 'й', { ctrl: true }), 'quit'],
    ['Ctrl+Shift+Е, the place of T', press('KeyT', 'Е', { ctrl: true, shift: true }), 'new-shell-tab'],
    ['Ctrl+б at the place of comma', press('Comma', 'б', { ctrl: true }), null],
  ])('%s', (_, event, id) => {
    expect(keyFor(event)).toBe(id);
  });

  it('labels actions the Linux way', () => {
    expect(keyLabel('command-palette')).toBe('Ctrl+Shift+K');
    expect(keyLabel('settings')).toBe('Ctrl+,');
    expect(keyLabel('no-such-action')).toBe('');
  });

  // The menu binds what the label names (and the key table's chord: menu_test.cpp); the page
  // matches the chord. Each label must name its chord.
  it('every label names its own chord', () => {
    const named: Record<string, string> = { BracketRight: ']', BracketLeft: '[' };
    const chords = table.keys.flatMap((k) => [k, ...(k.alternates ?? [])]);
    for (const c of chords) {
      const chord = c as { label: string; key?: string; code?: string; ctrl: boolean; shift: boolean | null };
      const key = chord.key?.toUpperCase() ?? named[chord.code!] ?? chord.code!.replace(/^Digit/, '');
      expect(chord.label, JSON.stringify(chord)).toBe(`${chord.ctrl ? 'Ctrl+' : ''}${chord.shift ? 'Shift+' : ''}${key}`);
    }
  });
});

describe('the key table on other layouts', () => {
  // Each chord on a letter or punctuation key, pressed where the layout prints its character.
  const printedChords = table.keys.filter((k): k is typeof k & { key: string } => 'key' in k && typeof k.key === 'string');

  it.each(layoutNames.filter((l) => l !== 'ru'))('%s: each chord fires on the key printed with its character', (layout) => {
    for (const entry of printedChords) {
      const typed = entry.shift ? entry.key.toUpperCase() : entry.key;
      const event = { ...withCtrl(pressFor(layout, typed)), shiftKey: entry.shift === true };
      expect(keyFor(event), `${entry.label} as ${JSON.stringify(event)}`).toBe(entry.id);
    }
  });

  it.each(layoutNames)('%s: no Ctrl+key is a chord but those the table names', (layout) => {
    const ids = new Set(table.keys.map((k) => k.id));
    const bound = layoutKeys(layout)
      .map((p) => [p, keyFor(withCtrl(p))] as const)
      .filter(([, id]) => id !== null);
    for (const [p, id] of bound) expect(ids.has(id!), JSON.stringify(p)).toBe(true);
    // On AZERTY the key where US has Q prints A: Ctrl+A selects all; quit is the key printed Q.
    const where = (id: string) => bound.filter(([, i]) => i === id).map(([p]) => p.code);
    expect(where('quit')).toEqual([layout === 'ru' ? 'KeyQ' : pressFor(layout, 'q').code]);
    expect(where('settings')).toEqual(layout === 'ru' ? [] : [pressFor(layout, ',').code]);
  });

  describe('with AltGr held', () => {
    let unwatch: () => void;
    beforeEach(() => {
      unwatch = watchAltGraph(window);
    });
    afterEach(() => unwatch());
    const altGr = (type: 'keydown' | 'keyup') => window.dispatchEvent(new KeyboardEvent(type, { key: 'AltGraph', code: 'Unidentified' }));

    it('no chord fires, and none once the window has lost the focus with AltGr down', () => {
      // WebKitGTK sets neither altKey nor the AltGraph state here: AltGr+Ctrl+Q is Ctrl+Q to the eye.
      const ctrlQ = press('KeyQ', 'q', { ctrl: true });
      altGr('keydown');
      expect(keyFor(ctrlQ)).toBe(null);
      altGr('keyup');
      expect(keyFor(ctrlQ)).toBe('quit');
      altGr('keydown');
      window.dispatchEvent(new Event('blur'));
      expect(keyFor(ctrlQ)).toBe('quit');
    });
  });
});
