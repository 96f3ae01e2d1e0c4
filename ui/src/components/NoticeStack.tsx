import { Fragment, useLayoutEffect, useRef } from 'react';
import { dismissToast, runToastAction, useToastStore, type Toast } from '../stores/toasts';
import { useCreationsStore } from '../stores/creations';
import { visibleName } from '../lib/names';
import { noticeReserve, reserveProperty } from '../lib/noticeStack';
import { toastParts } from '../lib/toastText';
import { CreationCard } from './CreationCard';
import { Code } from './Code';

// The bottom-right stack: the cards of workspaces being created, then the toasts, oldest first.
// Only the cards take the pointer; the gaps between them leave it to the page below.
export function NoticeStack() {
  const creations = useCreationsStore((s) => s.creations);
  const toasts = useToastStore((s) => s.toasts);
  const list = useRef<HTMLOListElement>(null);
  const shown = creations.length > 0 || toasts.length > 0;
  // The corner's controls read the space to keep free from the root element, so a card coming or
  // going changes one property rather than drawing them again.
  useLayoutEffect(() => {
    const el = list.current;
    if (!shown || !el) return;
    const root = document.documentElement.style;
    const publish = () => root.setProperty(reserveProperty, `${noticeReserve(el.getBoundingClientRect().height)}px`);
    publish();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(publish);
    observer?.observe(el);
    return () => {
      observer?.disconnect();
      root.removeProperty(reserveProperty);
    };
  }, [shown]);
  if (!shown) return null;
  return (
    <ol ref={list} aria-live="polite" className="pointer-events-none fixed right-4 bottom-4 z-50 flex w-80 flex-col gap-2">
      {creations.map((c) => (
        <li key={`creation-${c.id}`} className="pointer-events-auto">
          <CreationCard creation={c} />
        </li>
      ))}
      {toasts.map((t) => (
        <li key={`toast-${t.id}`} className="pointer-events-auto">
          <ToastCard toast={t} />
        </li>
      ))}
    </ol>
  );
}

function ToastCard({ toast: t }: { toast: Toast }) {
  return (
    <div
      role={t.tone === 'error' ? 'alert' : 'status'}
      className={
        'selectable relative rounded-sm border bg-white px-3 py-2 pr-8 shadow-md dark:bg-zinc-900 ' +
        (t.tone === 'error' ? 'border-red-500/60' : 'border-zinc-200 dark:border-zinc-700')
      }
    >
      <p className="break-words font-semibold">
        <ToastText text={t.title} />
      </p>
      {t.detail ? (
        <p className="mt-0.5 break-words text-zinc-600 dark:text-zinc-400">
          <ToastText text={t.detail} />
        </p>
      ) : null}
      {t.action ? (
        <button
          type="button"
          className="mt-2 rounded-sm bg-signal px-2 py-0.5 font-medium text-white"
          onClick={() => runToastAction(t.id)}
        >
          {t.action.label}
        </button>
      ) : null}
      <button
        type="button"
        aria-label="Dismiss"
        className="absolute top-1.5 right-2 text-zinc-500 hover:text-zinc-900 dark:hover:text-zinc-100"
        onClick={() => dismissToast(t.id)}
      >
        ×
      </button>
    </div>
  );
}

// Toasts name branches, files and projects: the names' directional controls show as codes, and
// a code span is a name of its own.
function ToastText({ text }: { text: string }) {
  return toastParts(text).map((part, i) =>
    part.code ? <Code key={i}>{part.text}</Code> : <Fragment key={i}>{visibleName(part.text)}</Fragment>,
  );
}
