import { useEffect, useRef, type ReactNode } from 'react';
import { ResizeHandle } from '../../../components/ResizeHandle';
import type { ColumnFit } from '../../../lib/diffColumns';
import type { Panel } from '../../../lib/widths';

// A side column of the diff panel, its width given by the panel's share of the row (`fit`). Folded,
// it is a strip whose button opens the column over the diff at `overlay` px until Escape, a press
// outside it, or the button again; its content stays mounted throughout, so that the list keeps
// its place and focus across a fold. Opened, it is drawn as the menus and sheets are over what
// they cover (their border and ground), with its shadow cast onto the diff at its edge.
export function DiffColumn({
  panel,
  edge,
  name,
  strip,
  fit,
  overlay,
  open,
  onOpen,
  onClose,
  preview,
  commit,
  className,
  children,
}: {
  panel: Panel;
  edge: 'left' | 'right'; // the edge the handle is on: the file list's right, the review column's left
  name: string; // "file list", "review panel"
  strip: string; // the folded strip's upright label
  fit: ColumnFit;
  overlay: number;
  open: boolean;
  onOpen(): void;
  onClose(): void;
  preview(w: number): void;
  commit(w: number): void;
  className: string;
  children: ReactNode;
}) {
  const column = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const floating = fit.folded && open;

  useEffect(() => {
    if (!floating) return;
    // The column's first control, else the column itself: never its resize handle, whose focus
    // would show the handle's tooltip over the diff.
    const first = content.current?.querySelector<HTMLElement>(
      '[tabindex="0"]:not([role="separator"]), button:not([disabled])',
    );
    (first ?? content.current)?.focus();
    const away = (e: PointerEvent) => {
      if (!column.current?.contains(e.target as Node)) onClose();
    };
    document.addEventListener('pointerdown', away, true);
    return () => document.removeEventListener('pointerdown', away, true);
  }, [floating, onClose]);

  const width = floating ? overlay : fit.width;
  return (
    <div
      ref={column}
      data-diff-column={panel}
      data-folded={fit.folded || undefined}
      style={{ width: fit.width }}
      className={`relative min-h-0 shrink-0 ${className}`}
      onKeyDown={(e) => {
        if (!floating || e.key !== 'Escape' || e.defaultPrevented) return;
        e.preventDefault();
        onClose();
        button.current?.focus();
      }}
    >
      {fit.folded ? (
        <button
          ref={button}
          type="button"
          aria-label={`Show the ${name}`}
          aria-expanded={open}
          onClick={open ? onClose : onOpen}
          className={`flex h-full w-full justify-center py-3 text-[12px] font-medium text-zinc-500 uppercase hover:bg-zinc-100 dark:hover:bg-zinc-800 ${
            open ? 'bg-zinc-100 text-zinc-800 dark:bg-zinc-800 dark:text-zinc-200' : ''
          }`}
        >
          {/* Upright text on a span: the web view lays a button's own text out horizontally. */}
          <span className="whitespace-nowrap [writing-mode:vertical-rl]">{strip}</span>
        </button>
      ) : null}
      <div
        ref={content}
        tabIndex={-1}
        hidden={fit.folded && !open}
        style={floating ? { width: overlay } : undefined}
        className={
          floating
            ? `absolute inset-y-0 z-20 border-zinc-200 bg-white outline-none dark:border-zinc-700 dark:bg-zinc-900 ${
                edge === 'right' ? 'left-full border-r shadow-cast-right' : 'right-full border-l shadow-cast-left'
              }`
            : 'relative h-full outline-none'
        }
      >
        {children}
        <ResizeHandle panel={panel} edge={edge} width={width} onPreview={preview} onCommit={commit} label={`Resize the ${name}`} />
      </div>
    </div>
  );
}
