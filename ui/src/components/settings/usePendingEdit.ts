import { useEffect, useRef } from 'react';

// A text edit stored when its field loses the focus, or when the field goes away with the edit
// still pending: a field removed while focused (the sheet closed with Escape) gets no blur.
export function usePendingEdit(store: () => void) {
  const pending = useRef(false);
  const latest = useRef(store);
  latest.current = store;
  useEffect(
    () => () => {
      if (!pending.current) return;
      pending.current = false;
      latest.current();
    },
    [],
  );
  return {
    edited() {
      pending.current = true;
    },
    settle() {
      if (!pending.current) return;
      pending.current = false;
      latest.current();
    },
    // The edit is stored by another road (a toggle stores the whole list): nothing is pending.
    clear() {
      pending.current = false;
    },
  };
}
