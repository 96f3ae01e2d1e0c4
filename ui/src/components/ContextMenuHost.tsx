import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { isSubmenu, useContextMenu, type MenuAnchor, type MenuEntry } from '../stores/contextMenu';

const enabled = (e: MenuEntry) => e !== 'separator' && e.enabled !== false;

// The page's one context menu: drawn at its anchor, kept inside the window, closed by a press
// outside, Escape, a resize or a choice.
export function ContextMenuHost() {
  const entries = useContextMenu((s) => s.entries);
  const anchor = useContextMenu((s) => s.anchor);
  const seq = useContextMenu((s) => s.seq);
  const close = useContextMenu((s) => s.close);

  useEffect(() => {
    if (!entries) return;
    const outside = (e: PointerEvent) => {
      if (!(e.target instanceof Element) || !e.target.closest('[data-context-menu]')) close();
    };
    window.addEventListener('pointerdown', outside, true);
    window.addEventListener('resize', close);
    window.addEventListener('blur', close);
    return () => {
      window.removeEventListener('pointerdown', outside, true);
      window.removeEventListener('resize', close);
      window.removeEventListener('blur', close);
    };
  }, [entries, close]);

  if (!entries) return null;
  return <MenuList key={seq} entries={entries} anchor={anchor} depth={0} onDone={close} onBack={close} autoFocus />;
}

function MenuList({
  entries,
  anchor,
  depth,
  onDone,
  onBack,
  autoFocus,
}: {
  entries: MenuEntry[];
  anchor: MenuAnchor & { flipX?: number };
  depth: number;
  onDone(): void;
  onBack(): void;
  autoFocus?: boolean;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<MenuAnchor>(anchor);
  const [active, setActive] = useState(-1);
  const [open, setOpen] = useState<number | null>(null);
  const items = useRef<(HTMLDivElement | null)[]>([]);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    let x = anchor.x;
    if (x + width > window.innerWidth - 4) x = (anchor.flipX ?? window.innerWidth - 4) - width;
    const y = Math.min(anchor.y, window.innerHeight - 4 - height);
    setPlace({ x: Math.max(4, x), y: Math.max(4, y) });
    if (autoFocus) el.focus();
  }, [anchor, autoFocus]);

  const focusItem = (i: number) => {
    setActive(i);
    items.current[i]?.focus();
  };
  const step = (from: number, by: number) => {
    for (let n = 1; n <= entries.length; n++) {
      const i = (from + by * n + entries.length * n) % entries.length;
      if (enabled(entries[i]!)) return focusItem(i);
    }
  };
  const choose = (i: number) => {
    const e = entries[i];
    if (!e || e === 'separator' || e.enabled === false) return;
    if (isSubmenu(e)) return setOpen(i);
    onDone();
    e.action();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const keys: Record<string, () => void> = {
      ArrowDown: () => step(active, 1),
      ArrowUp: () => step(active < 0 ? 0 : active, -1),
      Home: () => step(-1, 1),
      End: () => step(0, -1),
      Enter: () => choose(active),
      ' ': () => choose(active),
      ArrowRight: () => (active >= 0 && isSubmenu(entries[active]!) ? choose(active) : undefined),
      ArrowLeft: () => (depth > 0 ? onBack() : undefined),
      Escape: () => onBack(),
      Tab: () => onDone(),
    };
    const run = keys[e.key];
    if (!run) return;
    e.preventDefault();
    e.stopPropagation();
    run();
  };

  const sub = open !== null ? entries[open] : undefined;
  const subAnchor = (): MenuAnchor & { flipX: number } => {
    const r = items.current[open!]?.getBoundingClientRect();
    const box = ref.current?.getBoundingClientRect();
    return { x: (box?.right ?? 0) - 2, y: (r?.top ?? 0) - 4, flipX: (box?.left ?? 0) + 2 };
  };

  return (
    <>
      <div
        ref={ref}
        role="menu"
        tabIndex={-1}
        data-context-menu
        onKeyDown={onKeyDown}
        onContextMenu={(e) => e.preventDefault()}
        style={{ left: place.x, top: place.y }}
        className="fixed z-[60] min-w-44 rounded-sm border border-zinc-200 bg-white py-1 text-[13px] shadow-lg outline-none dark:border-zinc-700 dark:bg-zinc-900"
      >
        {entries.map((e, i) =>
          e === 'separator' ? (
            <div key={i} role="separator" className="my-1 h-px bg-zinc-200 dark:bg-zinc-700" />
          ) : (
            <div
              key={i}
              ref={(el) => {
                items.current[i] = el;
              }}
              role="menuitem"
              tabIndex={-1}
              aria-disabled={e.enabled === false || undefined}
              aria-haspopup={isSubmenu(e) ? 'menu' : undefined}
              aria-expanded={isSubmenu(e) ? open === i : undefined}
              onPointerEnter={() => {
                if (!enabled(e)) return;
                focusItem(i);
                setOpen(isSubmenu(e) ? i : null);
              }}
              onClick={() => choose(i)}
              className={`flex cursor-default items-center justify-between gap-6 px-3 py-1 outline-none select-none ${
                e.enabled === false
                  ? 'text-zinc-400 dark:text-zinc-600'
                  : 'focus:bg-signal focus:text-white aria-expanded:bg-zinc-100 dark:aria-expanded:bg-zinc-800'
              }`}
            >
              <span className="whitespace-pre">{e.text}</span>
              {isSubmenu(e) ? <span aria-hidden>›</span> : null}
            </div>
          ),
        )}
      </div>
      {sub && isSubmenu(sub) ? (
        <MenuList
          entries={sub.items}
          anchor={subAnchor()}
          depth={depth + 1}
          onDone={onDone}
          onBack={() => {
            const i = open!;
            setOpen(null);
            focusItem(i);
          }}
          autoFocus
        />
      ) : null}
    </>
  );
}
