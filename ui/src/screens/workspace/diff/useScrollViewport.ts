import { useCallback, useLayoutEffect, useState, type RefObject } from 'react';

export interface Viewport {
  // The scroll offset measured from the top of `inner` (from the scroller's top without one).
  top: number;
  height: number;
  width: number;
}

// The part of a scrolled area in view, following its scrolling and its size; `refresh` reads it
// again at once (after the caller sets the scroll offset itself).
export function useScrollViewport(
  scroller: RefObject<HTMLElement | null>,
  inner?: RefObject<HTMLElement | null>,
): [Viewport, () => void] {
  const [view, setView] = useState<Viewport>({ top: 0, height: 0, width: 0 });
  const refresh = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    const top = el.scrollTop - (inner?.current?.offsetTop ?? 0);
    const { clientHeight: height, clientWidth: width } = el;
    setView((v) => (v.top === top && v.height === height && v.width === width ? v : { top, height, width }));
  }, [scroller, inner]);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    refresh();
    el.addEventListener('scroll', refresh, { passive: true });
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(refresh);
    resize?.observe(el);
    return () => {
      el.removeEventListener('scroll', refresh);
      resize?.disconnect();
    };
  }, [scroller, refresh]);
  return [view, refresh];
}
