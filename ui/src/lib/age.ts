// Stored times are SQLite UTC texts ("2026-01-02 10:00:00"); a text with a "T" is already ISO.
function parseStoredTime(stored: string): number {
  const iso = stored.includes('T') ? stored : `${stored.replace(' ', 'T')}Z`;
  return Date.parse(iso);
}

export function relativeAge(stored: string | number, now: number = Date.now()): string {
  const then = typeof stored === 'number' ? stored : parseStoredTime(stored);
  const seconds = Math.max(0, Math.round((now - then) / 1000));
  if (!Number.isFinite(seconds) || seconds < 60) return 'now';
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `${hours} h`;
  return `${Math.round(hours / 24)} d`;
}
