import {
  cloneElement,
  lazy,
  Suspense,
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

export interface Shown {
  id: string;
  label: string;
  side: Side;
  rect: DOMRect;
  anchor: HTMLElement;
}

// The trigger names the one bubble's text while it shows, so screen readers read it as the
// trigger's description.
export const DESCRIPTION_ID = 'tooltip-description';

// The bubble's positioning comes in a chunk of its own, fetched at the first tooltip or once the
// first frame is drawn.
let bubbleModule: typeof import('./TooltipBubble') | null = null;
export const loadBubble = () => import('./TooltipBubble').then((m) => (bubbleModule = m));
const LazyBubble = lazy(() => loadBubble().then((m) => ({ default: m.Bubble })));
const Bubble = (props: { shown: Shown; onClose(): void }) => {
  if (bubbleModule) return <bubbleModule.Bubble {...props} />;
  return (
    <Suspense fallback={null}>
      <LazyBubble {...props} />
    </Suspense>
  );
};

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
