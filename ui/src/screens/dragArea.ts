import type { PointerEvent } from 'react';
import { windowStartDrag } from '../bridge';

const CONTROLS = 'button, a, input, textarea, select, label, [role="button"], [role="separator"], [data-no-drag]';

// A primary press on the area itself (not on one of its controls) moves the window.
export function startWindowDrag(e: PointerEvent<HTMLElement>): void {
  if (e.button !== 0) return;
  if (e.target instanceof Element && e.target.closest(CONTROLS)) return;
  windowStartDrag().catch(() => {});
}
