import { describe, expect, it } from 'vitest';
import { latestNotepad, lineCount, notepadLabel } from './notepad';

const pad = (id: number, updated_at: string) => ({ id, project_id: 1, name: null, body: '', created_at: '', updated_at });

describe('notepad rules', () => {
  it('labels', () => {
    const cases: [string | null, string, string][] = [
      ['   ', 'first', 'first'],
      [' Todo ', 'x', 'Todo'],
      [null, '\n\n   deploy steps  \nmore', 'deploy steps'],
      [null, `${'a'.repeat(47)} ${'b'.repeat(12)}`, 'a'.repeat(47)],
      [null, ' \n\t', 'Untitled'],
    ];
    for (const [name, body, label] of cases) expect(notepadLabel({ name, body })).toBe(label);
  });

  it('counts lines', () => {
    expect(['', 'x', 'x\n', 'a\r\nb'].map(lineCount)).toEqual([0, 1, 2, 2]);
  });

  it('takes the latest, the greater id on a tie', () => {
    expect(latestNotepad([pad(1, '2026-01-02'), pad(3, '2026-01-02'), pad(2, '2026-01-01')])?.id).toBe(3);
    expect(latestNotepad([])).toBeNull();
  });
});
