import { useState, type FormEvent } from 'react';
import { errorDetail } from '../bridge';
import { toastError } from '../stores/toasts';
import { useRenameDialog, type RenameRequest } from '../stores/dialogs';
import { DialogText, DialogTitle, FormActions, RequestFrame, buttonPrimary, type RequestWork } from './dialogParts';

// An empty name brings the default display back, so it is applied as null.
const asName = (text: string) => (text.trim() === '' ? null : text.trim());

export function RenameDialog() {
  const request = useRenameDialog((s) => s.request);
  const dismiss = useRenameDialog((s) => s.dismiss);
  return (
    <RequestFrame request={request} dismiss={dismiss} width="w-[420px]" focusFirst>
      {(r, work) => <RenameForm request={r} work={work} />}
    </RequestFrame>
  );
}

function RenameForm({ request, work }: { request: RenameRequest; work: RequestWork<'running'> }) {
  const { setStep, dismiss } = work;
  const busy = work.step !== null;
  const [text, setText] = useState(request.current ?? '');
  const unchanged = asName(text) === (request.current ?? null);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || unchanged) return;
    setStep('running');
    try {
      await request.apply(asName(text));
      setStep(null);
      dismiss();
    } catch (error) {
      setStep(null);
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
      <FormActions busy={busy} onCancel={dismiss}>
        <button type="submit" className={buttonPrimary} disabled={busy || unchanged}>
          {busy ? 'Renaming…' : 'Rename'}
        </button>
      </FormActions>
    </form>
  );
}
