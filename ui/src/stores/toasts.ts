// The page-wide list of notices. The list is replaced on every change, never mutated.

import { create } from 'zustand';
import { errorDetail } from '../bridge';
import { boundedText } from '../lib/boundedText';

type ToastTone = 'info' | 'error';

interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  title: string;
  detail?: string;
  tone: ToastTone;
  action?: ToastAction;
}

interface ToastOptions {
  tone?: ToastTone;
  sticky?: boolean;
  action?: ToastAction;
}

const TOAST_MS = 4000;
const TOAST_WITH_ACTION_MS = 12000;

interface ToastState {
  toasts: Toast[];
}

export const useToastStore = create<ToastState>(() => ({ toasts: [] }));

let nextId = 1;
const timers = new Map<number, ReturnType<typeof setTimeout>>();

export function toast(title: string, detail?: string, options: ToastOptions = {}): number {
  const id = nextId++;
  const item: Toast = { id, title: boundedText(title), tone: options.tone ?? 'info' };
  if (detail !== undefined) item.detail = boundedText(detail);
  if (options.action) item.action = options.action;
  useToastStore.setState((state) => ({ toasts: [...state.toasts, item] }));

  const stays = options.sticky ?? item.tone === 'error';
  if (!stays) {
    const ms = item.action ? TOAST_WITH_ACTION_MS : TOAST_MS;
    timers.set(
      id,
      setTimeout(() => dismissToast(id), ms),
    );
  }
  return id;
}

export function toastError(title: string, detail?: string): number {
  return toast(title, detail, { tone: 'error' });
}

// A rejection handler for a user action: `promise.catch(errorToast("Cannot rename"))`.
export function errorToast(title: string): (error: unknown) => void {
  return (error) => {
    toastError(title, errorDetail(error));
  };
}

export function dismissToast(id: number): void {
  const timer = timers.get(id);
  if (timer !== undefined) {
    clearTimeout(timer);
    timers.delete(id);
  }
  const { toasts } = useToastStore.getState();
  if (!toasts.some((t) => t.id === id)) return;
  useToastStore.setState({ toasts: toasts.filter((t) => t.id !== id) });
}

// Pressing an action's button: the action runs, then the toast goes.
export function runToastAction(id: number): void {
  const item = useToastStore.getState().toasts.find((t) => t.id === id);
  if (!item?.action) return;
  try {
    item.action.run();
  } finally {
    dismissToast(id);
  }
}
