// Notepad names, line counts and which notepad is the latest.

import type { Notepad, Session } from '../bridge';

const LABEL_MAX = 48;

export function notepadLabel(notepad: Pick<Notepad, 'name' | 'body'>): string {
  const name = notepad.name?.trim();
  if (name) return name;
  const start = notepad.body.search(/\S/);
  if (start >= 0) {
    const line = notepad.body.slice(start).split(/\r?\n/)[0]!.trimEnd();
    const cut = line.length > LABEL_MAX ? line.slice(0, LABEL_MAX).trimEnd() : line;
    if (cut) return cut;
  }
  return 'Untitled';
}

export const lineCount = (body: string) => (body === '' ? 0 : body.split('\n').length);

export function latestNotepad(list: Notepad[]): Notepad | null {
  let best: Notepad | null = null;
  for (const n of list)
    if (!best || n.updated_at > best.updated_at || (n.updated_at === best.updated_at && n.id > best.id)) best = n;
  return best;
}

export function latestClosedNotepad(list: Notepad[], tabs: Pick<Session, 'kind' | 'notepad_id'>[]): Notepad | null {
  const latest = latestNotepad(list);
  if (!latest) return null;
  return tabs.some((t) => t.kind === 'notepad' && t.notepad_id === latest.id) ? null : latest;
}

export const NOTEPAD_PLACEHOLDER = 'Paste shell output or jot a reminder. This notepad stays with the project.';
