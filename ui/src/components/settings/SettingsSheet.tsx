import * as Dialog from '@radix-ui/react-dialog';
import type { ComponentType, ReactNode } from 'react';
import { sheetSections, type SheetSection } from '../../lib/settingsSheet';
import { refocusActiveTab } from '../../stores/sessions';
import { useSettingsStore } from '../../stores/settings';
import { AboutSection } from './AboutSection';
import { AppsSection } from './AppsSection';
import { GeneralSection } from './GeneralSection';
import { NotificationsSection } from './NotificationsSection';
import { QuickTextsSection } from './QuickTextsSection';
import { RequirementsSection } from './RequirementsSection';
import { TerminalSection } from './TerminalSection';
import { VantorelSection } from './VantorelSection';
import { WorkspacesSection } from './WorkspacesSection';
import { Backdrop, centredSheet } from '../dialogParts';

const content: Record<SheetSection, ComponentType> = {
  general: GeneralSection,
  notifications: NotificationsSection,
  terminal: TerminalSection,
  quicktexts: QuickTextsSection,
  workspaces: WorkspacesSection,
  apps: AppsSection,
  vantorel: VantorelSection,
  requirements: RequirementsSection,
  about: AboutSection,
};

// Glyphs that the usual Linux fonts lack, drawn so that no empty box stands in for them.
const drawnGlyphs: Partial<Record<SheetSection, ReactNode>> = {
  apps: (
    <svg width="12" height="12" viewBox="0 0 12 12" fill="none" stroke="currentColor" strokeWidth="1.2">
      <rect x="0.6" y="0.6" width="7.2" height="7.2" />
      <rect x="4.2" y="4.2" width="7.2" height="7.2" />
    </svg>
  ),
  about: (
    <svg width="13" height="13" viewBox="0 0 13 13" fill="none" stroke="currentColor" strokeWidth="1.1">
      <circle cx="6.5" cy="6.5" r="5.9" />
      <path d="M6.5 5.6v4M6.5 3.4v.9" strokeWidth="1.4" />
    </svg>
  ),
};

// The application's settings: the sections on the left, the chosen one on the right. Every
// control writes its key at once; there is nothing to save.
export default function SettingsSheet() {
  const open = useSettingsStore((s) => s.sheetOpen);
  const shown = useSettingsStore((s) => s.lastSection);
  const Section = content[shown];
  const label = sheetSections.find((s) => s.id === shown)?.label ?? '';
  return (
    <Dialog.Root open={open} onOpenChange={(next) => (next ? undefined : useSettingsStore.getState().closeSheet())}>
      <Dialog.Portal>
        <Backdrop />
        <Dialog.Content
          aria-describedby={undefined}
          data-settings-sheet
          // Handled here, so that the page's own Escape (leaving a project page) does not act too.
          onEscapeKeyDown={(e) => {
            e.preventDefault();
            useSettingsStore.getState().closeSheet();
          }}
          onCloseAutoFocus={(e) => {
            e.preventDefault();
            setTimeout(refocusActiveTab, 0);
          }}
          className={`${centredSheet} top-[14%] z-50 flex h-[480px] w-[720px] max-w-[calc(100vw-2rem)] overflow-hidden rounded-md border border-zinc-200 bg-zinc-50 shadow-xl dark:border-zinc-700 dark:bg-zinc-950`}
        >
          <nav className="flex w-[176px] shrink-0 flex-col gap-0.5 border-r border-zinc-200 bg-zinc-100/70 p-3 dark:border-zinc-800 dark:bg-zinc-900/60">
            <Dialog.Title asChild>
              <h1 className="mb-2 px-2 pt-1 font-display text-base font-extrabold tracking-[-0.03em]">Settings</h1>
            </Dialog.Title>
            {sheetSections.map((s) => (
              <button
                key={s.id}
                type="button"
                aria-current={s.id === shown ? 'page' : undefined}
                onClick={() => useSettingsStore.getState().selectSection(s.id)}
                className={`flex items-center gap-2 rounded-sm px-2 py-1 text-left ${
                  s.id === shown
                    ? 'bg-signal text-white'
                    : 'text-zinc-700 hover:bg-zinc-200 dark:text-zinc-300 dark:hover:bg-zinc-800'
                }`}
              >
                <span aria-hidden className="flex w-4 justify-center">
                  {drawnGlyphs[s.id] ?? s.glyph}
                </span>
                {s.label}
              </button>
            ))}
          </nav>
          <div className="flex min-w-0 flex-1 flex-col">
            <header className="flex shrink-0 items-center justify-between px-5 pt-4 pb-3">
              <h2 className="font-display text-[15px] font-extrabold tracking-[-0.02em]">{label}</h2>
              <Dialog.Close
                aria-label="Close"
                className="rounded-sm px-1.5 text-lg leading-none text-quiet hover:text-zinc-700 dark:hover:text-zinc-200"
              >
                ×
              </Dialog.Close>
            </header>
            <div className="min-h-0 flex-1 overflow-y-auto px-5 pb-3" data-section={shown}>
              <Section key={shown} />
            </div>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
