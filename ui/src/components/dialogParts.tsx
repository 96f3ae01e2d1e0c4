import * as AlertDialog from '@radix-ui/react-alert-dialog';
import { Fragment, useCallback, useEffect, useState, type ComponentProps, type ReactNode } from 'react';
import { refocusOnClose } from '../stores/sessions';

export const buttonPrimary =
  'rounded-sm bg-signal px-3 py-1.5 font-medium text-white disabled:bg-signal-off disabled:text-on-signal-off focus-visible:outline-offset-2';
export const buttonSecondary =
  'rounded-sm border border-zinc-300 bg-white px-3 py-1.5 font-medium disabled:opacity-50 dark:border-zinc-700 dark:bg-zinc-900';

// Centred by auto margins, not by a -50% translate: a translate by half an odd size leaves the box
// on half a pixel and the web view resamples its text, soft; a box laid out there still has its
// text drawn on whole pixels. A sheet keeps its own distance from the top.
export const centredDialog = 'fixed inset-0 m-auto h-fit';
export const centredSheet = 'fixed inset-x-0 mx-auto';

// The shade behind a modal dialog. Not the dialog library's overlay: that one adds a style sheet
// to lock the page's scrolling at each opening, and a new sheet makes the web view re-read every
// sheet before the first frame; the page never scrolls (index.css). A press on it counts as
// outside the dialog.
export function Backdrop() {
  return <div aria-hidden className="pointer-events-auto fixed inset-0 z-40 bg-zinc-950/30 dark:bg-black/50" />;
}

// The frame of the generic alert dialogs: a click outside never closes them, and when one closes
// the keyboard goes back to the active terminal, or to the control that opened it.
export function AlertFrame({
  open,
  onClose,
  width,
  onOpenAutoFocus,
  children,
}: {
  open: boolean;
  onClose(): void;
  width: string;
  onOpenAutoFocus?(event: Event): void;
  children: ReactNode;
}) {
  return (
    <AlertDialog.Root open={open} onOpenChange={(next) => (next ? undefined : onClose())}>
      <AlertDialog.Portal>
        <Backdrop />
        <AlertDialog.Content
          onOpenAutoFocus={onOpenAutoFocus}
          onCloseAutoFocus={refocusOnClose}
          className={`${centredDialog} z-50 outline-none ${width} max-w-[calc(100vw-2rem)] rounded-sm border border-zinc-200 bg-white p-5 shadow-xl dark:border-zinc-700 dark:bg-zinc-900`}
        >
          {children}
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

export const DialogTitle = ({ children }: { children: ReactNode }) => (
  <AlertDialog.Title className="font-display text-base font-extrabold tracking-[-0.03em]">{children}</AlertDialog.Title>
);

export const DialogText = ({ children }: { children: ReactNode }) => (
  <AlertDialog.Description className="mt-1.5 text-zinc-600 dark:text-zinc-300">{children}</AlertDialog.Description>
);

// The foot of a dialog: Cancel, then the dialog's own action; while `busy` Cancel is off.
export function FormActions({
  onCancel,
  busy = false,
  cancelLabel = 'Cancel',
  children,
}: {
  onCancel(): void;
  busy?: boolean;
  cancelLabel?: ReactNode;
  children: ReactNode;
}) {
  return (
    <div className="mt-5 flex justify-end gap-2">
      <button type="button" className={buttonSecondary} disabled={busy} onClick={onCancel}>
        {cancelLabel}
      </button>
      {children}
    </div>
  );
}

export const buttonDanger =
  'rounded-sm bg-red-600 px-3 py-1.5 font-medium text-white disabled:opacity-50 focus-visible:outline-offset-2';

const fieldClass =
  'w-full rounded-sm border border-zinc-300 bg-white px-2 py-1.5 font-mono text-[13px] outline-none focus:border-signal dark:border-zinc-700 dark:bg-zinc-950';

export function Switch({
  checked,
  onChange,
  label,
  note,
  disabled = false,
}: {
  checked: boolean;
  onChange(next: boolean): void;
  label: string;
  note?: string;
  disabled?: boolean;
}) {
  return (
    <label className="mt-4 flex cursor-default items-center gap-2.5">
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-label={label}
        disabled={disabled}
        onClick={() => onChange(!checked)}
        className={`relative h-4 w-7 shrink-0 rounded-full transition-colors disabled:opacity-50 ${
          checked ? 'bg-signal' : 'bg-zinc-300 dark:bg-zinc-700'
        }`}
      >
        <span
          className={`absolute top-0.5 left-0.5 size-3 rounded-full bg-white shadow transition-transform ${
            checked ? 'translate-x-3' : ''
          }`}
        />
      </button>
      <span>
        {label}
        {note ? <span className="ml-1.5 text-zinc-500">{note}</span> : null}
      </span>
    </label>
  );
}

const tones = {
  green: 'text-green-700 dark:text-green-400',
  red: 'text-red-600 dark:text-red-400',
  amber: 'text-amber-700 dark:text-amber-400',
};

// A line about the checkout: a plain lead-in, then the toned part; `panel` frames it (a warning).
export function StatusText({
  line,
  panel = false,
}: {
  line: { lead: string; text: string; tone: keyof typeof tones };
  panel?: boolean;
}) {
  return (
    <p
      role="status"
      className={
        panel
          ? 'mt-4 rounded-sm border border-amber-400/60 bg-amber-50 px-3 py-2 text-amber-800 dark:border-amber-500/40 dark:bg-amber-950/40 dark:text-amber-300'
          : 'mt-4'
      }
    >
      {line.lead}
      <span className={panel ? '' : tones[line.tone]}>{line.text}</span>
    </p>
  );
}

export { Code } from './Code';

export const Checking = ({ children }: { children: ReactNode }) => (
  <p role="status" className="mt-4 text-zinc-500 dark:text-zinc-400">
    {children}
  </p>
);

// A fresh key per request object, so that each new request mounts a fresh form.
const keys = new WeakMap<object, number>();
let nextKey = 1;
function requestKey(request: object): number {
  let key = keys.get(request);
  if (key === undefined) {
    key = nextKey++;
    keys.set(request, key);
  }
  return key;
}

// Answers of a load made when the form mounts; an answer after unmounting is dropped.
export function useLoaded<T>(load: () => Promise<T>): T | null {
  const [value, setValue] = useState<T | null>(null);
  useEffect(() => {
    let live = true;
    void load().then((v) => {
      if (live) setValue(() => v);
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return value;
}

// What a request's form may do with its frame: `step` is the work under way (null when idle),
// and while there is one no way of closing the dialog works.
export type RequestWork<S> = { step: S | null; setStep(step: S | null): void; dismiss(): void };

// A dialog held open by a request store: a new request mounts a fresh form with no work under way.
export function RequestFrame<R extends object, S = 'running'>({
  request,
  dismiss,
  width,
  focusFirst = false,
  children,
}: {
  request: R | null;
  dismiss(): void;
  width: string;
  // By default the form places the focus itself once it knows what needs it.
  focusFirst?: boolean;
  children(request: R, work: RequestWork<S>): ReactNode;
}) {
  const key = request ? requestKey(request) : null;
  const [work, setWork] = useState<{ key: number | null; step: S | null }>({ key, step: null });
  if (work.key !== key) setWork({ key, step: null });
  const step = work.key === key ? work.step : null;
  const setStep = useCallback((next: S | null) => setWork((w) => (w.key === key ? { key, step: next } : w)), [key]);
  return (
    <AlertFrame
      open={request !== null}
      onClose={() => {
        if (step === null) dismiss();
      }}
      width={width}
      onOpenAutoFocus={focusFirst ? undefined : (e) => e.preventDefault()}
    >
      {request ? <Fragment key={key}>{children(request, { step, setStep, dismiss })}</Fragment> : null}
    </AlertFrame>
  );
}

// A one-line text field of a dialog's form under its label.
export function LabelledField({ label, ...input }: { label: string } & ComponentProps<'input'>) {
  return (
    <label className="mt-4 block">
      <span className="text-zinc-600 dark:text-zinc-300">{label}</span>
      <input spellCheck={false} {...input} className={`mt-1 ${fieldClass}`} />
    </label>
  );
}

// The commit message asked for before finishing or publishing a dirty checkout.
export function UncommittedMessage({
  value,
  onChange,
  disabled,
}: {
  value: string;
  onChange(value: string): void;
  disabled: boolean;
}) {
  return (
    <LabelledField
      label="Uncommitted changes · commit message"
      autoFocus
      value={value}
      placeholder="feat: describe the change ZQ-T42"
      disabled={disabled}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}
