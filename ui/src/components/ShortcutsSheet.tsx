import * as Dialog from '@radix-ui/react-dialog';
import { keyLabel } from '../lib/keys';
import { KeyHint } from './KeyHint';
import { useShortcutsSheet } from '../stores/dialogs';
import { refocusActiveTab } from '../stores/sessions';
import { Backdrop, centredSheet } from './dialogParts';

interface Row {
  keys: string;
  label: string;
}

const first = (label: string) => label.split('+').slice(0, -1).join('+');

function shortcutSections(): { title: string; rows: Row[] }[] {
  const digit = first(keyLabel('workspace-1'));
  return [
    {
      title: 'Workspaces',
      rows: [
        { keys: keyLabel('new-workspace'), label: 'New workspace' },
        { keys: `${digit}+1 … ${digit}+9`, label: 'Go to the nth workspace' },
        { keys: '\\', label: 'Filter the sidebar' },
        { keys: 'Esc', label: 'Leave a project page' },
      ],
    },
    {
      title: 'Tabs',
      rows: [
        { keys: keyLabel('new-shell-tab'), label: 'New shell tab' },
        { keys: keyLabel('new-agent-tab'), label: 'New agent tab' },
        { keys: keyLabel('close-tab'), label: 'Close tab' },
        { keys: keyLabel('next-tab'), label: 'Next tab' },
        { keys: keyLabel('previous-tab'), label: 'Previous tab' },
      ],
    },
    {
      title: 'App',
      rows: [
        { keys: keyLabel('command-palette'), label: 'Command palette' },
        { keys: keyLabel('toggle-sidebar'), label: 'Toggle sidebar' },
        { keys: keyLabel('settings'), label: 'Settings' },
        { keys: keyLabel('close-window'), label: 'Close window' },
      ],
    },
    {
      title: 'In a terminal',
      rows: [
        { keys: 'Shift+Enter', label: 'New line in the agent' },
        { keys: `${keyLabel('terminal-copy')} / ${keyLabel('terminal-paste')}`, label: 'Copy and paste' },
      ],
    },
  ];
}

export function ShortcutsSheet() {
  const open = useShortcutsSheet((s) => s.open);
  return (
    <Dialog.Root open={open} onOpenChange={(next) => (next ? undefined : useShortcutsSheet.getState().close())}>
      <Dialog.Portal>
        <Backdrop />
        <Dialog.Content
          aria-describedby={undefined}
          onCloseAutoFocus={(e) => {
            e.preventDefault();
            setTimeout(refocusActiveTab, 0);
          }}
          className={`${centredSheet} top-[16%] z-50 w-[560px] max-w-[calc(100vw-2rem)] rounded-md border border-zinc-200 bg-white p-5 shadow-xl dark:border-zinc-700 dark:bg-zinc-900`}
        >
          <div className="flex items-center justify-between">
            <Dialog.Title className="font-display text-base font-extrabold tracking-[-0.03em]">
              Keyboard shortcuts
            </Dialog.Title>
            <Dialog.Close
              aria-label="Close"
              className="rounded-sm px-1.5 text-lg leading-none text-quiet hover:text-zinc-700 dark:hover:text-zinc-200"
            >
              ×
            </Dialog.Close>
          </div>
          <div className="mt-4 grid grid-cols-2 gap-x-8 gap-y-5">
            {shortcutSections().map((section) => (
              <section key={section.title}>
                <h3 className="mb-1.5 font-annotation text-2xs tracking-widest text-zinc-500 uppercase">
                  {section.title}
                </h3>
                <ul className="space-y-1">
                  {section.rows.map((row) => (
                    <li key={row.label} className="flex items-center justify-between gap-3">
                      <span className="text-zinc-700 dark:text-zinc-300">{row.label}</span>
                      <KeyHint>{row.keys}</KeyHint>
                    </li>
                  ))}
                </ul>
              </section>
            ))}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
