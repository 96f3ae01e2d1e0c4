import { dismissToast, runToastAction, useToasts } from '../stores/toasts';

// The bottom-right stack of notices, newest last.
export function Toasts() {
  const toasts = useToasts();
  if (toasts.length === 0) return null;
  return (
    <ol aria-live="polite" className="fixed right-4 bottom-4 z-50 flex w-80 flex-col gap-2">
      {toasts.map((t) => (
        <li
          key={t.id}
          role={t.tone === 'error' ? 'alert' : 'status'}
          className={
            'selectable relative rounded-sm border bg-white px-3 py-2 pr-8 shadow-md dark:bg-zinc-900 ' +
            (t.tone === 'error' ? 'border-red-500/60' : 'border-zinc-200 dark:border-zinc-700')
          }
        >
          <p className="font-semibold">{t.title}</p>
          {t.detail ? <p className="mt-0.5 break-words text-zinc-600 dark:text-zinc-400">{t.detail}</p> : null}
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
        </li>
      ))}
    </ol>
  );
}
