import * as Radix from '@radix-ui/react-tooltip';
import { DESCRIPTION_ID, type Shown } from './Tooltip';
import { visibleName } from '../lib/names';

// The one tooltip bubble, placed by Radix beside a stand-in over the trigger's box.
export function Bubble({ shown, onClose }: { shown: Shown; onClose(): void }) {
  const { rect } = shown;
  return (
    <Radix.Provider delayDuration={0}>
      <Radix.Root open onOpenChange={(open) => (open ? undefined : onClose())} disableHoverableContent>
        <Radix.Trigger asChild>
          <span
            aria-hidden
            tabIndex={-1}
            style={{ position: 'fixed', left: rect.left, top: rect.top, width: rect.width, height: rect.height, pointerEvents: 'none' }}
          />
        </Radix.Trigger>
        <Radix.Portal>
          <Radix.Content
            side={shown.side}
            sideOffset={6}
            collisionPadding={8}
            className="z-50 max-w-[20rem] rounded-sm border border-zinc-200 bg-white px-2 py-1 text-xs break-words text-zinc-700 shadow-sm dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-200"
          >
            {visibleName(shown.label)}
          </Radix.Content>
        </Radix.Portal>
        <span id={DESCRIPTION_ID} hidden>
          {visibleName(shown.label)}
        </span>
      </Radix.Root>
    </Radix.Provider>
  );
}
