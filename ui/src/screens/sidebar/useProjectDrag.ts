// Reordering projects by dragging their header rows. A press becomes a drag only past 4 pixels
// of vertical movement, so a small wobble still opens the project page.

import { useMemo, useRef, useState, type PointerEvent } from 'react';
import { useProjectsStore } from '../../stores/projects';

export const DRAG_THRESHOLD_PX = 4;

export interface DragView {
  from: number;
  over: number;
}

export function useProjectDrag() {
  const pending = useRef<{ from: number; over: number; startY: number; active: boolean } | null>(null);
  const swallowClick = useRef(false);
  const [view, setView] = useState<DragView | null>(null);

  // Stable across renders, so the project sections do not redraw when the drag state moves.
  const handlers = useMemo(() => {
    const onPointerDown = (index: number) => (e: PointerEvent<HTMLElement>) => {
      // A drag released off the row never got its click; the next press starts clean.
      swallowClick.current = false;
      if (e.button !== 0) return;
      if (e.target instanceof Element && e.target.closest('[data-no-drag]')) return;
      pending.current = { from: index, over: index, startY: e.clientY, active: false };
    };

    const onPointerMove = (e: PointerEvent<HTMLElement>) => {
      const d = pending.current;
      if (!d) return;
      if (!d.active) {
        if (Math.abs(e.clientY - d.startY) <= DRAG_THRESHOLD_PX) return;
        d.active = true;
        e.currentTarget.setPointerCapture?.(e.pointerId);
      }
      const under = document.elementFromPoint?.(e.clientX, e.clientY)?.closest('[data-project-index]');
      if (under) d.over = Number(under.getAttribute('data-project-index'));
      setView({ from: d.from, over: d.over });
    };

    const onPointerUp = () => {
      const d = pending.current;
      pending.current = null;
      setView(null);
      if (!d?.active) return;
      // The click that ends a drag comes in the same turn as its release; a later one (a key
      // press on a button, a click from a script) is the user's own.
      swallowClick.current = true;
      setTimeout(() => {
        swallowClick.current = false;
      }, 0);
      if (d.over === d.from) return;
      const project = useProjectsStore.getState().projects[d.from];
      if (project) void useProjectsStore.getState().moveProject(project.id, d.over);
    };

    const onPointerCancel = () => {
      pending.current = null;
      setView(null);
    };

    const onClickCapture = (e: { stopPropagation(): void; preventDefault(): void }) => {
      if (!swallowClick.current) return;
      swallowClick.current = false;
      e.stopPropagation();
      e.preventDefault();
    };

    return { onPointerDown, onPointerMove, onPointerUp, onPointerCancel, onClickCapture };
  }, []);

  return { view, handlers };
}

export type ProjectDrag = ReturnType<typeof useProjectDrag>['handlers'];
