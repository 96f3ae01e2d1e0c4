import * as Radix from '@radix-ui/react-tooltip';
import type { ReactElement, ReactNode } from 'react';

// 600 ms before the first tooltip; within 400 ms of one closing the next opens at once.
export function TooltipProvider({ children }: { children: ReactNode }) {
  return (
    <Radix.Provider delayDuration={600} skipDelayDuration={400}>
      {children}
    </Radix.Provider>
  );
}

export function Tooltip({
  label,
  enabled = true,
  side = 'bottom',
  children,
}: {
  label: string;
  enabled?: boolean;
  side?: 'top' | 'right' | 'bottom' | 'left';
  children: ReactElement;
}) {
  if (!enabled || label === '') return children;
  return (
    <Radix.Root>
      <Radix.Trigger asChild>{children}</Radix.Trigger>
      <Radix.Portal>
        <Radix.Content
          side={side}
          sideOffset={6}
          collisionPadding={8}
          className="z-50 max-w-[20rem] rounded-sm border border-zinc-200 bg-white px-2 py-1 text-xs break-words text-zinc-700 shadow-sm dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-200"
        >
          {label}
        </Radix.Content>
      </Radix.Portal>
    </Radix.Root>
  );
}
