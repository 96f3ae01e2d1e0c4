// The one key table (config/keys.json), shared with the native menu. Keys match on
// KeyboardEvent.code, the physical key, so digits and brackets work on any layout.

import table from '../../../config/keys.json';

interface Chord {
  label: string;
  code: string;
  ctrl: boolean;
  // null: Shift is ignored.
  shift: boolean | null;
}

interface KeyEntry extends Chord {
  id: string;
  alternates?: Chord[];
}

const keyTable: KeyEntry[] = table.keys;

type KeyEvent = Pick<KeyboardEvent, 'code' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>;

const matches = (chord: Chord, e: KeyEvent) =>
  e.code === chord.code &&
  e.ctrlKey === chord.ctrl &&
  !e.altKey &&
  !e.metaKey &&
  (chord.shift === null || e.shiftKey === chord.shift);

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

// The label shown for an action ("Ctrl+Shift+K"); empty for an id not in the table.
export function keyLabel(id: string): string {
  return keyTable.find((k) => k.id === id)?.label ?? '';
}
