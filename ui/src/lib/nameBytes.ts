// File names that are not UTF-8. Git names are bytes; the core sends each byte that is not part
// of valid UTF-8 as the private-use character U+F700 plus that byte (U+F780 to U+F7FF), and takes
// the same text back as the same bytes. The page keeps such a name as it came (it is the name's
// identity for lists, keys and commands) and draws those bytes as \xHH, marked as bytes.

const escaped = /[\uF780-\uF7FF]/u;
const escapedRun = /[\uF780-\uF7FF]+/gu;

const hex = (c: string) => `\\x${(c.codePointAt(0)! - 0xf700).toString(16).toUpperCase().padStart(2, '0')}`;
// A run of raw bytes written \xHH each.
const written = (run: string) => [...run].map(hex).join('');

export type NamePart = { text: string; bytes: boolean };

// The name cut into its own text and its runs of raw bytes (each byte written \xHH).
export function nameParts(name: string): NamePart[] {
  if (!escaped.test(name)) return [{ text: name, bytes: false }];
  const parts: NamePart[] = [];
  let at = 0;
  for (const run of name.matchAll(escapedRun)) {
    if (run.index > at) parts.push({ text: name.slice(at, run.index), bytes: false });
    parts.push({ text: written(run[0]), bytes: true });
    at = run.index + run[0].length;
  }
  if (at < name.length) parts.push({ text: name.slice(at), bytes: false });
  return parts;
}

// The name as plain text (titles, labels), its raw bytes written \xHH.
export function bytesWritten(name: string): string {
  return escaped.test(name) ? name.replace(escapedRun, written) : name;
}
