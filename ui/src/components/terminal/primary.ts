// The X selection in a terminal, as in the terminals of any Linux desktop: a selection the user
// finishes with the mouse becomes PRIMARY, and the middle button pastes PRIMARY. A program that
// asked for mouse reports gets the buttons instead, unless Shift is held (Shift+drag selects).

export interface Press {
  button: number;
  shiftKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export const LEFT = 0;
export const MIDDLE = 1;

// Whether a press is the user's own selecting and pasting, not the program's mouse input.
const forUser = (e: Press, mouseReports: boolean) => !mouseReports || e.shiftKey;

// What a middle press does: reported to the program, PRIMARY pasted, or nothing (with Ctrl, Alt or
// Super, which mean something else to other terminals); null for the other buttons.
export type MiddleClick = 'report' | 'paste' | 'nothing';

export function middleClick(e: Press, mouseReports: boolean): MiddleClick | null {
  if (e.button !== MIDDLE) return null;
  if (!forUser(e, mouseReports)) return 'report';
  return e.ctrlKey || e.altKey || e.metaKey ? 'nothing' : 'paste';
}

// When PRIMARY takes a terminal's selection: at the release of a left press in this terminal that
// selected (a drag, a double or triple click, Shift+click), with the text the copy key copies. A
// press that cleared the selection or left it as it was (on the scroll bar), a release of a press
// made elsewhere and the program's own mouse input leave PRIMARY as it was.
export class SelectionEnds {
  private selecting = false;
  private changed = false;

  press(e: Press, mouseReports: boolean): void {
    this.selecting = e.button === LEFT && forUser(e, mouseReports);
    this.changed = false;
  }

  // The terminal's selection changed.
  change(): void {
    this.changed = true;
  }

  // The text PRIMARY takes now, or null.
  release(e: Pick<Press, 'button'>, selection: () => string): string | null {
    if (e.button !== LEFT || !this.selecting) return null;
    this.selecting = false;
    const text = this.changed ? selection() : '';
    return text === '' ? null : text;
  }
}
