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
  // Read at once when the scroller is in the page before its content, so that the first draw fits
  // the view instead of a guess at its size.
  const [view, setView] = useState<Viewport>(() => (scroller.current ? measure(scroller.current, inner) : { top: 0, height: 0, width: 0 }));
  const refresh = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    const { top, height, width } = measure(el, inner);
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

const measure = (el: HTMLElement, inner?: RefObject<HTMLElement | null>): Viewport => ({
  top: el.scrollTop - (inner?.current?.offsetTop ?? 0),
  height: el.clientHeight,
  width: el.clientWidth,
});
