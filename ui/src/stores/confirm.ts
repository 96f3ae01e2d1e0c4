// The one confirmation question on screen; asking again answers the open one with false.

import { create } from 'zustand';

interface ConfirmRequest {
  title: string;
  message: string;
  confirmLabel: string;
  cancelLabel: string;
  resolve(value: boolean): void;
}

interface AskRequest {
  title: string;
  message: string;
  confirmLabel?: string;
  cancelLabel?: string;
}

interface ConfirmState {
  request: ConfirmRequest | null;
  ask(request: AskRequest): Promise<boolean>;
  answer(value: boolean): void;
}

export const useConfirmStore = create<ConfirmState>((set, get) => ({
  request: null,
  ask({ title, message, confirmLabel = 'OK', cancelLabel = 'Cancel' }) {
    get().request?.resolve(false);
    return new Promise<boolean>((resolve) => {
      set({ request: { title, message, confirmLabel, cancelLabel, resolve } });
    });
  },
  answer(value) {
    const request = get().request;
    set({ request: null });
    request?.resolve(value);
  },
}));

export const confirmStore = useConfirmStore;
