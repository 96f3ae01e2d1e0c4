// Where the keyboard goes when a dialog, sheet, popover or menu closes and the active tab shows no
// terminal or notepad to take it: back to the control the overlay was opened from, or, when that
// is gone, to the content shown; never to the page itself (<body>), where keys reach nothing.
//
// Overlays opened from a menu entry or a shortcut have no trigger of their own, so the opener is
// the last control the user reached outside every overlay, by pointer or by keyboard.

const OVERLAY = '[role="dialog"], [role="alertdialog"], [role="menu"], [data-radix-popper-content-wrapper]';
const CONTROL = 'button, a[href], input, select, textarea, [tabindex]';
// The content of the page shown: the active tab's panel, or a page without tabs.
const CONTENT = ['[data-tab-content]', '[data-page]'];

let opener: HTMLElement | null = null;

function note(event: Event) {
  const target = event.target;
  if (!(target instanceof Element) || target.closest(OVERLAY)) return;
  opener = target.closest<HTMLElement>(CONTROL);
}

export function trackOpeners(root: Document): () => void {
  root.addEventListener('pointerdown', note, true);
  root.addEventListener('focusin', note, true);
  return () => {
    root.removeEventListener('pointerdown', note, true);
    root.removeEventListener('focusin', note, true);
  };
}

if (typeof document !== 'undefined') trackOpeners(document);

// A control that is gone, hidden or disabled refuses the focus; the content takes it then.
export function focusOpener(): void {
  if (opener?.isConnected) {
    opener.focus({ preventScroll: true });
    if (document.activeElement === opener) return;
  }
  opener = null;
  for (const selector of CONTENT) {
    const content = document.querySelector<HTMLElement>(selector);
    if (!content) continue;
    content.focus({ preventScroll: true });
    if (document.activeElement === content) return;
  }
}
