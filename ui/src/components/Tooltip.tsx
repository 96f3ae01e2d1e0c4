import * as Radix from '@radix-ui/react-tooltip';
import {
  cloneElement,
  createContext,
  useContext,
  useEffect,
  useId,
  useMemo,
  useState,
  type FocusEvent,
  type PointerEvent,
  type ReactElement,
  type ReactNode,
} from 'react';

// 600 ms before the first tooltip; within 400 ms of one closing the next opens at once.
const OPEN_DELAY_MS = 600;
const SKIP_DELAY_MS = 400;

type Side = 'top' | 'right' | 'bottom' | 'left';

interface Shown {
  id: string;
  label: string;
  side: Side;
  rect: DOMRect;
  anchor: HTMLElement;
}

// The trigger names the one bubble's text while it shows, so screen readers read it as the
// trigger's description.
const DESCRIPTION_ID = 'tooltip-description';

interface Tips {
  hover(id: string, label: string, side: Side, anchor: HTMLElement): void;
  focus(id: string, label: string, side: Side, anchor: HTMLElement): void;
  leave(id: string): void;
  press(): void;
  update(id: string, label: string): void;
  hide(): void;
}

const TipsContext = createContext<Tips | null>(null);

// One tooltip for the whole page. Each trigger only carries event handlers, so a list of a
// thousand rows does not mount a thousand tooltip roots; the one bubble is anchored to a stand-in
// over the trigger's box.
export function TooltipProvider({ children }: { children: ReactNode }) {
  const [shown, setShown] = useState<Shown | null>(null);
  const tips = useMemo<Tips>(() => {
    let current: Shown | null = null;
    let pending: string | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let closedAt = -Infinity;
    let pressing = false;
    const show = (next: Shown) => {
      clearTimeout(timer);
      pending = null;
      if (current && current.anchor !== next.anchor) current.anchor.removeAttribute('aria-describedby');
      next.anchor.setAttribute('aria-describedby', DESCRIPTION_ID);
      current = next;
      setShown(next);
    };
    const hide = () => {
      clearTimeout(timer);
      pending = null;
      if (!current) return;
      current.anchor.removeAttribute('aria-describedby');
      current = null;
      closedAt = performance.now();
      setShown(null);
    };
    const at = (id: string, label: string, side: Side, anchor: HTMLElement): Shown => ({
      id,
      label,
      side,
      rect: anchor.getBoundingClientRect(),
      anchor,
    });
    return {
      hover(id, label, side, anchor) {
        if (pending === id || current?.id === id) return;
        if (current || performance.now() - closedAt < SKIP_DELAY_MS) return show(at(id, label, side, anchor));
        clearTimeout(timer);
        pending = id;
        timer = setTimeout(() => show(at(id, label, side, anchor)), OPEN_DELAY_MS);
      },
      focus(id, label, side, anchor) {
        if (!pressing) show(at(id, label, side, anchor));
      },
      // A press gives the focus too; only other focus (keys, scripts) shows the tooltip.
      press() {
        pressing = true;
        document.addEventListener('pointerup', () => (pressing = false), { once: true });
      },
      leave(id) {
        if (pending === id || current?.id === id) hide();
      },
      update(id, label) {
        if (current?.id === id && current.label !== label) show({ ...current, label });
      },
      hide,
    };
  }, []);

  useEffect(() => {
    if (!shown) return;
    const close = () => tips.hide();
    window.addEventListener('scroll', close, true);
    window.addEventListener('resize', close);
    window.addEventListener('blur', close);
    return () => {
      window.removeEventListener('scroll', close, true);
      window.removeEventListener('resize', close);
      window.removeEventListener('blur', close);
    };
  }, [shown, tips]);

  return (
    <TipsContext.Provider value={tips}>
      {children}
      {shown ? <Bubble key={shown.id} shown={shown} onClose={tips.hide} /> : null}
    </TipsContext.Provider>
  );
}

function Bubble({ shown, onClose }: { shown: Shown; onClose(): void }) {
  const { rect } = shown;
  return (
    <Radix.Provider delayDuration={0}>
      <Radix.Root open onOpenChange={(open) => (open ? undefined : onClose())} disableHoverableContent>
        <Radix.Trigger asChild>
          <span
            aria-hidden
            tabIndex={-1}
            style={{ position: 'fixed', left: rect.left, top: rect.top, width: rect.width, height: rect.height, pointerEvents: 'none' }}
          />
        </Radix.Trigger>
        <Radix.Portal>
          <Radix.Content
            side={shown.side}
            sideOffset={6}
            collisionPadding={8}
            className="z-50 max-w-[20rem] rounded-sm border border-zinc-200 bg-white px-2 py-1 text-xs break-words text-zinc-700 shadow-sm dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-200"
          >
            {shown.label}
          </Radix.Content>
        </Radix.Portal>
        <span id={DESCRIPTION_ID} hidden>
          {shown.label}
        </span>
      </Radix.Root>
    </Radix.Provider>
  );
}

type Handlers = {
  onPointerMove?(e: PointerEvent<HTMLElement>): void;
  onPointerLeave?(e: PointerEvent<HTMLElement>): void;
  onPointerDown?(e: PointerEvent<HTMLElement>): void;
  onFocus?(e: FocusEvent<HTMLElement>): void;
  onBlur?(e: FocusEvent<HTMLElement>): void;
};

export function Tooltip({
  label,
  enabled = true,
  side = 'bottom',
  children,
}: {
  label: string;
  enabled?: boolean;
  side?: Side;
  children: ReactElement;
}) {
  const tips = useContext(TipsContext);
  const id = useId();
  const off = !enabled || label === '' || tips === null;
  useEffect(() => {
    if (off) tips?.leave(id);
    else tips?.update(id, label);
  }, [tips, id, off, label]);
  useEffect(() => () => tips?.leave(id), [tips, id]);
  if (off) return children;
  const own = children.props as Handlers;
  const handlers: Handlers = {
    onPointerMove(e) {
      own.onPointerMove?.(e);
      if (e.pointerType !== 'touch') tips.hover(id, label, side, e.currentTarget);
    },
    onPointerLeave(e) {
      own.onPointerLeave?.(e);
      tips.leave(id);
    },
    onPointerDown(e) {
      own.onPointerDown?.(e);
      tips.press();
      tips.leave(id);
    },
    onFocus(e) {
      own.onFocus?.(e);
      tips.focus(id, label, side, e.currentTarget);
    },
    onBlur(e) {
      own.onBlur?.(e);
      tips.leave(id);
    },
  };
  return cloneElement(children, handlers);
}
