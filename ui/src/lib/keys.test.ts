import { describe, expect, it } from 'vitest';
import { keyFor, keyLabel } from './keys';

const press = (code: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean } = {}) => ({
  code,
  ctrlKey: mods.ctrl ?? false,
  shiftKey: mods.shift ?? false,
  altKey: mods.alt ?? false,
  metaKey: false,
});

describe('the key table', () => {
  it.each([
    ['Ctrl+Shift+T', press('KeyT', { ctrl: true, shift: true }), 'new-shell-tab'],
    ['Ctrl+Shift+A', press('KeyA', { ctrl: true, shift: true }), 'new-agent-tab'],
    ['Ctrl+T is the terminal’s', press('KeyT', { ctrl: true }), null],
    ['Ctrl+Shift+Q', press('KeyQ', { ctrl: true, shift: true }), 'close-window'],
    ['Ctrl+Q', press('KeyQ', { ctrl: true }), 'quit'],
    // AZERTY: the key left of 2 types "&" and needs no Shift for it; the physical key counts.
    ['Digit1 on a layout where it types "&"', { ...press('Digit1', { ctrl: true }), key: '&' }, 'workspace-1'],
    ['the same with Shift held', press('Digit1', { ctrl: true, shift: true }), 'workspace-1'],
    ['Ctrl+Shift+] as the alternate of next tab', press('BracketRight', { ctrl: true, shift: true }), 'next-tab'],
    ['Ctrl+PageUp', press('PageUp', { ctrl: true }), 'previous-tab'],
    ['Alt spoils a chord', press('KeyK', { ctrl: true, shift: true, alt: true }), null],
  ])('%s', (_, event, id) => {
    expect(keyFor(event)).toBe(id);
  });

  it('labels actions the Linux way', () => {
    expect(keyLabel('command-palette')).toBe('Ctrl+Shift+K');
    expect(keyLabel('settings')).toBe('Ctrl+,');
    expect(keyLabel('no-such-action')).toBe('');
  });
});
