import { useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { panelWidths, type Panel } from '../lib/widths';
import { Tooltip } from './Tooltip';

const STEP = 16;

interface Drag {
  startX: number;
  startWidth: number;
  cursor: string;
  userSelect: string;
}

// A thin vertical separator over a panel's edge: drag, arrow keys, Home/End, double-click resets.
export function ResizeHandle({
  panel,
  edge,
  width,
  onPreview,
  onCommit,
  label,
  className = '',
}: {
  panel: Panel;
  edge: 'left' | 'right';
  width: number;
  onPreview(w: number): void;
  onCommit(w: number): void;
  label: string;
  className?: string;
}) {
  const { min, max, fallback } = panelWidths[panel];
  const factor = edge === 'right' ? 1 : -1;
  const drag = useRef<Drag | null>(null);
  const [dragging, setDragging] = useState(false);
  const at = (x: number) => (drag.current ? drag.current.startWidth + factor * (x - drag.current.startX) : width);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const style = document.body.style;
    drag.current = { startX: e.clientX, startWidth: width, cursor: style.cursor, userSelect: style.userSelect };
    style.cursor = 'col-resize';
    style.userSelect = 'none';
    setDragging(true);
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (drag.current) onPreview(at(e.clientX));
  };
  const end = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    const final = at(e.clientX);
    drag.current = null;
    document.body.style.cursor = d.cursor;
    document.body.style.userSelect = d.userSelect;
    setDragging(false);
    onCommit(final);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const target = {
      ArrowRight: width + factor * STEP,
      ArrowLeft: width - factor * STEP,
      Home: min,
      End: max,
    }[e.key];
    if (target === undefined) return;
    e.preventDefault();
    onCommit(target);
  };

  return (
    <Tooltip label="Drag to resize, double-click to reset" side={edge === 'right' ? 'right' : 'left'}>
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label={label}
        aria-valuenow={width}
        aria-valuemin={min}
        aria-valuemax={max}
        tabIndex={0}
        data-dragging={dragging || undefined}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={end}
        onPointerCancel={end}
        onDoubleClick={() => onCommit(fallback)}
        onKeyDown={onKeyDown}
        // The keyboard's focus draws the page's focus outline around the handle: the line alone,
        // one pixel over the column's border, does not show where the keyboard is.
        className={`group absolute top-0 bottom-0 z-10 w-2 cursor-col-resize focus-visible:outline-offset-0 ${
          edge === 'right' ? '-right-1' : '-left-1'
        } ${className}`}
      >
        <div className="mx-auto h-full w-px bg-transparent transition-colors group-hover:bg-signal group-focus-visible:bg-signal group-data-[dragging]:bg-signal" />
      </div>
    </Tooltip>
  );
}
