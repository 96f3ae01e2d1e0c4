// The one key table (config/keys.json), shared with the native menu. A chord on a letter or a
// punctuation key names the character printed on the key (`key`), as GTK's accelerators match
// the key symbol: on AZERTY Ctrl+A is the key printed A, where US has Q. Digits and the tab
// brackets name the physical key (`code`), so that they work where the digits need Shift.

import table from '../../../config/keys.json';

interface Chord {
  label: string;
  // The character on the key, lower case; or else the physical key.
  key?: string;
  code?: string;
  ctrl: boolean;
  // null: Shift is ignored.
  shift: boolean | null;
}

interface KeyEntry extends Chord {
  id: string;
  alternates?: Chord[];
}

const keyTable: KeyEntry[] = table.keys;

type KeyEvent = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'> &
  Partial<Pick<KeyboardEvent, 'getModifierState'>>;

// WebKitGTK sets neither altKey nor the AltGraph modifier state on a key pressed with AltGr, but
// it sends AltGr itself as a key ("AltGraph"): the page follows it from there (watchAltGraph).
let altGraphHeld = false;

// Follows AltGr on `target` (the page's window) from its own key presses; a window that loses the
// focus with AltGr down never sees it let go.
export function watchAltGraph(target: Window): () => void {
  const down = (e: KeyboardEvent) => {
    if (e.key === 'AltGraph') altGraphHeld = true;
  };
  const up = (e: KeyboardEvent) => {
    if (e.key === 'AltGraph') altGraphHeld = false;
  };
  const blur = () => {
    altGraphHeld = false;
  };
  target.addEventListener('keydown', down, true);
  target.addEventListener('keyup', up, true);
  target.addEventListener('blur', blur);
  return () => {
    target.removeEventListener('keydown', down, true);
    target.removeEventListener('keyup', up, true);
    target.removeEventListener('blur', blur);
    altGraphHeld = false;
  };
}

const withAltGraph = (e: KeyEvent) => altGraphHeld || e.getModifierState?.('AltGraph') === true;

// The character printed on the key, lower case. A letter key whose layout gives no Latin letter
// (Cyrillic, Greek) is the US letter at its place, as GTK falls back to the layout's Latin group;
// GTK does not fall back for a punctuation key there (Ctrl+б on Russian is not Ctrl+,), nor does
// this.
function printed(e: KeyEvent): string {
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (key.length === 1 && key >= '!' && key <= '~') return key;
  const letter = /^Key([A-Z])$/.exec(e.code)?.[1];
  return letter && [...key].length === 1 ? letter.toLowerCase() : key;
}

// The modifiers first: they turn away a typed character at once, before its printed letter is found.
const matches = (chord: Chord, e: KeyEvent) =>
  e.ctrlKey === chord.ctrl &&
  !e.altKey &&
  !e.metaKey &&
  (chord.shift === null || e.shiftKey === chord.shift) &&
  !withAltGraph(e) &&
  (chord.key !== undefined ? printed(e) === chord.key : e.code === chord.code);

// The id of the table entry the event presses, or null.
export function keyFor(e: KeyEvent): string | null {
  for (const entry of keyTable) if (matches(entry, e) || entry.alternates?.some((a) => matches(a, e))) return entry.id;
  return null;
}

// The id of the entry one of whose alternates the event presses, or null. The native menu binds
// only an entry's own chord; its alternates are the page's to act on.
export function alternateFor(e: KeyEvent): string | null {
  return keyTable.find((entry) => entry.alternates?.some((a) => matches(a, e)))?.id ?? null;
}

// Whether the event types `char` with no Ctrl, Alt or Meta, whichever keys the layout types it
// with (on German "\" is AltGr+ß).
export const types = (e: KeyEvent, char: string) => e.key === char && !e.ctrlKey && !e.altKey && !e.metaKey;

// The label shown for an action ("Ctrl+Shift+K"); empty for an id not in the table.
export function keyLabel(id: string): string {
  return keyTable.find((k) => k.id === id)?.label ?? '';
}
