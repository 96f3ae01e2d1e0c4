import { useEffect } from 'react';

// Marks the first animation frame that shows a screen ("tavrick:first-frame:sign-in"); the start-up
// benchmark reads these marks.
export function useFirstFrameMark(screen: string): void {
  useEffect(() => {
    const name = `tavrick:first-frame:${screen}`;
    if (typeof performance === 'undefined' || typeof requestAnimationFrame === 'undefined') return;
    if (performance.getEntriesByName(name).length > 0) return;
    requestAnimationFrame(() => performance.mark(name));
  }, [screen]);
}
