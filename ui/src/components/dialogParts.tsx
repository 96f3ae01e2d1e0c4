import * as AlertDialog from '@radix-ui/react-alert-dialog';
import type { ReactNode } from 'react';
import { refocusActiveTab } from '../stores/sessions';

export const buttonPrimary =
  'rounded-sm bg-signal px-3 py-1.5 font-medium text-white disabled:opacity-50 focus-visible:outline-offset-2';
export const buttonSecondary =
  'rounded-sm border border-zinc-300 bg-white px-3 py-1.5 font-medium disabled:opacity-50 dark:border-zinc-700 dark:bg-zinc-900';

// The frame of the generic alert dialogs: a click outside never closes them, and when one closes
// the keyboard goes back to the active terminal rather than to whatever opened it.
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
        <AlertDialog.Overlay className="fixed inset-0 z-40 bg-zinc-950/30 dark:bg-black/50" />
        <AlertDialog.Content
          onOpenAutoFocus={onOpenAutoFocus}
          onCloseAutoFocus={(e) => {
            e.preventDefault();
            refocusActiveTab();
          }}
          className={`fixed top-1/2 left-1/2 z-50 ${width} max-w-[calc(100vw-2rem)] -translate-x-1/2 -translate-y-1/2 rounded-sm border border-zinc-200 bg-white p-5 shadow-xl dark:border-zinc-700 dark:bg-zinc-900`}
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
