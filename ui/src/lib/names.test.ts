import { describe, expect, it } from 'vitest';
import { visibleName } from './names';

describe('visibleName', () => {
  it.each([
    { name: 'feat/login', shown: 'feat/login' },
    { name: '', shown: '' },
    // The file that would read "exe.txt".
    { name: '\u202Etxt.exe', shown: '⟨U+202E⟩txt.exe' },
    { name: 'a\u202Db\u202Cc', shown: 'a⟨U+202D⟩b⟨U+202C⟩c' },
    { name: '\u202A\u202B', shown: '⟨U+202A⟩⟨U+202B⟩' },
    { name: 'x\u2066y\u2067z\u2068w\u2069', shown: 'x⟨U+2066⟩y⟨U+2067⟩z⟨U+2068⟩w⟨U+2069⟩' },
    { name: 'mark\u200E\u200F\u061C', shown: 'mark⟨U+200E⟩⟨U+200F⟩⟨U+061C⟩' },
    // Right-to-left letters are a name's own text, not a control: they stay.
    { name: 'ענף/חדש', shown: 'ענף/חדש' },
    { name: 'مشروع', shown: 'مشروع' },
    // Bytes of a file name that are not UTF-8 (as the core sends them) are written out.
    { name: 'odd/latin1-caf\uF7E9.txt', shown: 'odd/latin1-caf\\xE9.txt' },
    { name: '\uF7FF\uF780x\uF7C3', shown: '\\xFF\\x80x\\xC3' },
    // Other invisible characters and characters beyond the BMP are left as they are.
    { name: 'a\u200Bb 🚀', shown: 'a\u200Bb 🚀' },
  ])('$name → $shown', ({ name, shown }) => {
    expect(visibleName(name)).toBe(shown);
  });
});
