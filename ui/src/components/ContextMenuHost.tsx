import * as Menu from '@radix-ui/react-dropdown-menu';
import { useEffect, useRef, useState } from 'react';
import { isSubmenu, useContextMenu, type MenuEntry } from '../stores/contextMenu';
import { refocusOnClose } from '../stores/sessions';
import { Tooltip } from './Tooltip';

const listClass =
  'z-[60] min-w-44 rounded-sm border border-zinc-200 bg-white py-1 text-[13px] shadow-lg outline-none dark:border-zinc-700 dark:bg-zinc-900';
const itemClass = (enabled: boolean, danger = false) =>
  `group flex cursor-default items-center justify-between gap-6 px-3 py-1 outline-none select-none ${
    enabled
      ? `focus:bg-signal focus:text-white aria-expanded:bg-zinc-100 dark:aria-expanded:bg-zinc-800 ${danger ? 'text-red-600 dark:text-red-400' : ''}`
      : 'text-zinc-400 dark:text-zinc-600'
  }`;

const Mark = ({ text, label }: { text?: string; label?: string }) =>
  text ? (
    <span
      role={label ? 'img' : undefined}
      aria-label={label}
      className="font-annotation text-2xs tracking-widest text-quiet uppercase group-focus:text-white/80 dark:group-focus:text-white"
    >
      {text}
    </span>
  ) : null;

// The page's one context menu, drawn at its anchor (the pointer, or under a button). Radix keeps
// it inside the window and closes it on a press outside, Escape, Tab or a choice (the focus
// moving elsewhere alone does not); a resize or the window losing the focus closes it too,
// since the place it was opened at is gone then.
export function ContextMenuHost() {
  const entries = useContextMenu((s) => s.entries);
  const anchor = useContextMenu((s) => s.anchor);
  const seq = useContextMenu((s) => s.seq);
  const close = useContextMenu((s) => s.close);

  useEffect(() => {
    if (!entries) return;
    window.addEventListener('resize', close);
    window.addEventListener('blur', close);
    return () => {
      window.removeEventListener('resize', close);
      window.removeEventListener('blur', close);
    };
  }, [entries, close]);

  if (!entries) return null;
  return (
    <Menu.Root key={seq} open modal={false} onOpenChange={(open) => (open ? undefined : close())}>
      <Menu.Trigger asChild>
        <span
          aria-hidden
          tabIndex={-1}
          style={{ position: 'fixed', left: anchor.x, top: anchor.y, width: 0, height: 0, pointerEvents: 'none' }}
        />
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content
          data-context-menu
          side="bottom"
          align={anchor.align ?? 'start'}
          collisionPadding={4}
          onCloseAutoFocus={refocusOnClose}
          onFocusOutside={(e) => e.preventDefault()}
          onContextMenu={(e) => e.preventDefault()}
          onKeyDown={(e) => {
            if (e.key === 'Tab') close();
          }}
          className={listClass}
        >
          <Entries entries={entries} />
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

// Escape in a submenu goes back to its entry, as ArrowLeft does; in the top menu it closes.
function Entries({ entries }: { entries: MenuEntry[] }) {
  const [openSub, setOpenSub] = useState<number | null>(null);
  const triggers = useRef<(HTMLDivElement | null)[]>([]);
  return entries.map((e, i) => {
    if (e === 'separator') return <Menu.Separator key={i} className="my-1 h-px bg-zinc-200 dark:bg-zinc-700" />;
    const enabled = e.enabled !== false;
    if (!isSubmenu(e))
      return (
        <Tooltip key={i} label={e.tooltip ?? ''} side="right">
          <Menu.Item disabled={!enabled} onSelect={() => e.action()} className={itemClass(enabled, e.danger)}>
            <span className="whitespace-pre">{e.text}</span>
            <Mark text={e.mark} label={e.markLabel} />
          </Menu.Item>
        </Tooltip>
      );
    return (
      <Menu.Sub key={i} open={openSub === i} onOpenChange={(open) => setOpenSub(open ? i : null)}>
        <Menu.SubTrigger
          ref={(el) => {
            triggers.current[i] = el;
          }}
          disabled={!enabled}
          className={itemClass(enabled, e.danger)}
        >
          <span className="whitespace-pre">{e.text}</span>
          <Mark text={e.mark} />
          <span aria-hidden>›</span>
        </Menu.SubTrigger>
        <Menu.Portal>
          <Menu.SubContent
            data-context-menu
            sideOffset={-2}
            alignOffset={-4}
            collisionPadding={4}
            onEscapeKeyDown={(event) => {
              event.preventDefault();
              setOpenSub(null);
              triggers.current[i]?.focus();
            }}
            className={listClass}
          >
            <Entries entries={e.items} />
          </Menu.SubContent>
        </Menu.Portal>
      </Menu.Sub>
    );
  });
}
