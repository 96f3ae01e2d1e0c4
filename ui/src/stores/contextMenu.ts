// The one context menu on screen. Menus are drawn in the page, so "showing" one is putting its
// entries here; the host component renders them at the anchor.

import { create } from 'zustand';

// `danger` draws the entry in red; `mark` is a small note at its end (the default application,
// a preview link's name), read out as `markLabel` when it is a sign; `tooltip` shows on hover.
export type MenuEntry =
  | 'separator'
  | { text: string; enabled?: boolean; danger?: boolean; mark?: string; items: MenuEntry[] }
  | {
      text: string;
      enabled?: boolean;
      danger?: boolean;
      mark?: string;
      markLabel?: string;
      tooltip?: string;
      action: () => void;
    };

// `align: 'end'` puts the menu's right edge at x (a menu under a button at the right of a bar).
interface MenuAnchor {
  x: number;
  y: number;
  align?: 'start' | 'end';
}

interface ContextMenuState {
  entries: MenuEntry[] | null;
  anchor: MenuAnchor;
  // Bumped on every show so the host remounts: a new menu replaces the old one, submenus closed.
  seq: number;
  show(entries: MenuEntry[], anchor: MenuAnchor): void;
  close(): void;
}

export const useContextMenu = create<ContextMenuState>((set) => ({
  entries: null,
  anchor: { x: 0, y: 0 },
  seq: 0,
  show: (entries, anchor) => set((s) => ({ entries, anchor, seq: s.seq + 1 })),
  close: () => set({ entries: null }),
}));

// Where the pointer last went down; a menu opened from the keyboard opens at its target instead.
let lastPointer: MenuAnchor = { x: 0, y: 0 };
if (typeof window !== 'undefined') {
  window.addEventListener(
    'pointerdown',
    (e) => {
      lastPointer = { x: e.clientX, y: e.clientY };
    },
    true,
  );
  window.addEventListener(
    'contextmenu',
    (e) => {
      lastPointer = { x: e.clientX, y: e.clientY };
    },
    true,
  );
}

// An event (the right-click) or an element (the "…" button: the menu opens under it, from its
// start or its end) gives the place; without either the menu opens at the pointer.
function anchorOf(
  at?: { clientX: number; clientY: number } | Element | null,
  align: 'start' | 'end' = 'start',
): MenuAnchor {
  if (!at) return lastPointer;
  if ('getBoundingClientRect' in at) {
    const r = at.getBoundingClientRect();
    return align === 'end' ? { x: r.right, y: r.bottom + 2, align } : { x: r.left, y: r.bottom + 2 };
  }
  return { x: at.clientX, y: at.clientY };
}

export function showContextMenu(
  entries: MenuEntry[],
  at?: { clientX: number; clientY: number } | Element | null,
  align: 'start' | 'end' = 'start',
): Promise<void> {
  useContextMenu.getState().show(entries, anchorOf(at, align));
  return Promise.resolve();
}

export const isSubmenu = (e: MenuEntry): e is { text: string; enabled?: boolean; items: MenuEntry[] } =>
  e !== 'separator' && 'items' in e;
