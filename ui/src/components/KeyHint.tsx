import type { ReactNode } from 'react';

// A shortcut's key chip, as the palette and the shortcut sheet show it.
export function KeyHint({ children }: { children: ReactNode }) {
  return (
    <kbd className="rounded-sm bg-zinc-100 px-1.5 py-0.5 font-annotation text-2xs whitespace-nowrap text-zinc-600 dark:bg-zinc-800 dark:text-zinc-300">
      {children}
    </kbd>
  );
}
