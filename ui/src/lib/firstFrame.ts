import { useLayoutEffect } from 'react';

// Marks the first animation frame that shows a screen ("tavrick:first-frame:sign-in"), or a part
// of one once it is `ready`; the start-up and sidebar benchmarks read these marks. The frame is
// asked for in the commit itself: work queued before the passive effects (list answers, chunk
// evaluation) would otherwise put the mark frames after the one that showed the screen.
export function useFirstFrameMark(screen: string, ready = true): void {
  useLayoutEffect(() => {
    const name = `tavrick:first-frame:${screen}`;
    if (!ready || typeof performance === 'undefined' || typeof requestAnimationFrame === 'undefined') return;
    if (performance.getEntriesByName(name).length > 0) return;
    requestAnimationFrame(() => performance.mark(name));
  }, [screen, ready]);
}

// Marks the page's first render (its first commit), once.
export function markFirstRender(): void {
  if (typeof performance === 'undefined' || performance.getEntriesByName('tavrick:first-render').length > 0) return;
  performance.mark('tavrick:first-render');
}
