import { useEffect, useState, type FormEvent } from 'react';
import { errorDetail } from '../bridge';
import { toastError } from '../stores/toasts';
import { useRenameDialog, type RenameRequest } from '../stores/dialogs';
import { AlertFrame, DialogText, DialogTitle, buttonPrimary, buttonSecondary, requestKey } from './dialogParts';

// An empty name brings the default display back, so it is applied as null.
const asName = (text: string) => (text.trim() === '' ? null : text.trim());

export function RenameDialog() {
  const request = useRenameDialog((s) => s.request);
  const dismiss = useRenameDialog((s) => s.dismiss);
  const [busy, setBusy] = useState(false);
  return (
    <AlertFrame
      open={request !== null}
      onClose={() => {
        if (!busy) dismiss();
      }}
      width="w-[420px]"
    >
      {request ? <RenameForm key={requestKey(request)} request={request} busy={busy} setBusy={setBusy} dismiss={dismiss} /> : null}
    </AlertFrame>
  );
}


function RenameForm({
  request,
  busy,
  setBusy,
  dismiss,
}: {
  request: RenameRequest;
  busy: boolean;
  setBusy(b: boolean): void;
  dismiss(): void;
}) {
  const [text, setText] = useState(request.current ?? '');
  useEffect(() => setBusy(false), [request, setBusy]);
  const unchanged = asName(text) === (request.current ?? null);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || unchanged) return;
    setBusy(true);
    try {
      await request.apply(asName(text));
      setBusy(false);
      dismiss();
    } catch (error) {
      setBusy(false);
      toastError('Cannot rename', errorDetail(error));
    }
  };
  return (
    <form onSubmit={submit}>
      <DialogTitle>{request.title}</DialogTitle>
      <DialogText>{request.description}</DialogText>
      <input
        autoFocus
        spellCheck={false}
        aria-label={request.title}
        value={text}
        placeholder={request.placeholder}
        onChange={(e) => setText(e.target.value)}
        className="mt-4 w-full rounded-sm border border-zinc-300 bg-white px-2 py-1.5 outline-none focus:border-signal dark:border-zinc-700 dark:bg-zinc-950"
      />
      <div className="mt-5 flex justify-end gap-2">
        <button type="button" className={buttonSecondary} disabled={busy} onClick={dismiss}>
          Cancel
        </button>
        <button type="submit" className={buttonPrimary} disabled={busy || unchanged}>
          {busy ? 'Renaming…' : 'Rename'}
        </button>
      </div>
    </form>
  );
}
