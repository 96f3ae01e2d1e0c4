import { useRef } from 'react';
import { useConfirmStore } from '../stores/confirm';
import { AlertFrame, DialogText, DialogTitle, FormActions, buttonPrimary } from './dialogParts';
import { visibleName } from '../lib/names';

// One yes-or-no question; confirming answers true, every other way of closing false.
export function ConfirmDialog() {
  const request = useConfirmStore((s) => s.request);
  const answer = useConfirmStore((s) => s.answer);
  const confirm = useRef<HTMLButtonElement>(null);
  return (
    <AlertFrame
      open={request !== null}
      onClose={() => answer(false)}
      width="w-[400px]"
      onOpenAutoFocus={(e) => {
        e.preventDefault();
        confirm.current?.focus();
      }}
    >
      {request ? (
        <>
          <DialogTitle>{visibleName(request.title)}</DialogTitle>
          <DialogText>{visibleName(request.message)}</DialogText>
          <FormActions onCancel={() => answer(false)} cancelLabel={request.cancelLabel}>
            <button type="button" ref={confirm} className={buttonPrimary} onClick={() => answer(true)}>
              {request.confirmLabel}
            </button>
          </FormActions>
        </>
      ) : null}
    </AlertFrame>
  );
}
