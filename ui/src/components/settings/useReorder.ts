import { useRef, useState, type PointerEvent } from 'react';

interface Drag {
  from: number;
  over: number | null;
}

// Reordering a list by its rows' drag handles: the press captures the pointer, the row under
// it is the target (a 2 px accent line above it when dragging up, below when dragging down),
// and a release over another row moves the item there. A release elsewhere or a cancelled
// pointer changes nothing.
export function useReorder(onMove: (from: number, to: number) => void) {
  const [drag, setDrag] = useState<Drag | null>(null);
  const current = useRef<Drag | null>(null);
  const rows = useRef<(HTMLElement | null)[]>([]);

  const update = (next: Drag | null) => {
    current.current = next;
    setDrag(next);
  };
  const rowAt = (y: number) => {
    const index = rows.current.findIndex((row) => {
      if (!row) return false;
      const box = row.getBoundingClientRect();
      return y >= box.top && y < box.bottom;
    });
    return index < 0 ? null : index;
  };

  const handle = (index: number) => ({
    onPointerDown(e: PointerEvent<HTMLElement>) {
      if (e.button !== 0) return;
      e.preventDefault();
      e.stopPropagation();
      e.currentTarget.setPointerCapture?.(e.pointerId);
      update({ from: index, over: null });
    },
    onPointerMove(e: PointerEvent<HTMLElement>) {
      const d = current.current;
      if (!d) return;
      const over = rowAt(e.clientY);
      if (over !== d.over) update({ ...d, over });
    },
    onPointerUp(e: PointerEvent<HTMLElement>) {
      const d = current.current;
      if (!d) return;
      update(null);
      const to = rowAt(e.clientY);
      if (to !== null && to !== d.from) onMove(d.from, to);
    },
    onPointerCancel() {
      update(null);
    },
    onClick(e: { stopPropagation(): void }) {
      e.stopPropagation();
    },
  });

  return {
    row: (index: number) => (element: HTMLElement | null) => {
      rows.current[index] = element;
    },
    handle,
    dragging: drag?.from ?? null,
    line(index: number): 'above' | 'below' | null {
      if (!drag || drag.over !== index || drag.over === drag.from) return null;
      return drag.over < drag.from ? 'above' : 'below';
    },
  };
}

export const lineClass = (line: 'above' | 'below' | null) =>
  line === 'above'
    ? 'shadow-[inset_0_2px_0_0_var(--color-signal)]'
    : line === 'below'
      ? 'shadow-[inset_0_-2px_0_0_var(--color-signal)]'
      : '';

export type HandleProps = ReturnType<ReturnType<typeof useReorder>['handle']>;
