// Whether something above the page holds the keyboard: an open dialog, sheet, popover or menu.
// The dialog library gives each its role and marks the open ones; one that is closing is no
// longer marked open.

const OPEN_OVERLAY = ['dialog', 'alertdialog', 'menu'].map((role) => `[role="${role}"][data-state="open"]`).join(', ');

export const overlayOpen = (): boolean => typeof document !== 'undefined' && document.querySelector(OPEN_OVERLAY) !== null;

export const focusInOverlay = (): boolean =>
  typeof document !== 'undefined' && document.activeElement?.closest(OPEN_OVERLAY) != null;
