// The page's emulator interface over a real xterm.js that is never opened: it parses and answers
// queries exactly as on screen (its write buffer, its slices and their timing), without drawing.

import { Terminal } from '@xterm/xterm';
import type { Emulator } from '../components/terminal/connection';

export interface XtermEmulator extends Emulator {
  readonly xterm: Terminal;
  // The user's input, as the emulator takes it from a key event.
  type(data: string): void;
  // Settles once everything written so far has been parsed.
  parsed(): Promise<void>;
}

export function xtermEmulator(): XtermEmulator {
  const xterm = new Terminal({ cols: 80, rows: 24, allowProposedApi: true });
  return {
    xterm,
    get cols() {
      return xterm.cols;
    },
    get rows() {
      return xterm.rows;
    },
    write: (data, done) => xterm.write(data, done),
    paste: (text) => xterm.paste(text),
    focus: () => {},
    getSelection: () => xterm.getSelection(),
    onData: (l) => xterm.onData((data) => l(data)),
    onBinary: (l) => xterm.onBinary(l),
    onResize: (l) => xterm.onResize(l),
    setKeyHandler: () => {},
    setLinkHandler: () => {},
    onPastePrimary: () => ({ dispose: () => {} }),
    onSelected: () => ({ dispose: () => {} }),
    applyLook: () => {},
    fit: () => {},
    dispose: () => xterm.dispose(),
    type: (data) => xterm.input(data, true),
    parsed: () => new Promise<void>((resolve) => xterm.write('', resolve)),
  };
}
