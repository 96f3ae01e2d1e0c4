// Names that come from outside (files, folders, branches, projects, titles), as the page draws
// them. A directional control character inside a name turns the text after it around: a file
// named U+202E "txt.exe" reads "exe.txt", so one name could pass for another. Each such
// character is written out as its code point instead; the element that draws the name also
// isolates it (components/Name), so a name's direction never reaches the text beside it. Bytes of
// a file name that are not UTF-8 are written \xHH (lib/nameBytes).

import { bytesWritten } from './nameBytes';

const bidiControl = /\p{Bidi_Control}/u;
const bidiControls = /\p{Bidi_Control}/gu;

const codePoint = (c: string) => `⟨U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}⟩`;

export function visibleName(name: string): string {
  const written = bytesWritten(name);
  return bidiControl.test(written) ? written.replace(bidiControls, codePoint) : written;
}
