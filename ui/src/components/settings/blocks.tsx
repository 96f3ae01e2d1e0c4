// The building blocks every settings section is made of: a group of rows with an optional title
// and footer, a row with its label, hint and controls, and the few controls the rows use.

import * as Menu from '@radix-ui/react-dropdown-menu';
import type { ComponentProps, ReactNode } from 'react';
import type { Tone } from '../../lib/settingsSheet';
import { useSettingsStore } from '../../stores/settings';
import { Tooltip } from '../Tooltip';
import type { HandleProps } from './useReorder';

// A write shows at once; a failed one stays shown and surfaces as an unhandled page error.
export const write = (key: string, value: string) => void useSettingsStore.getState().set(key, value);
const flag = (on: boolean) => (on ? '1' : '0');

export function SettingsGroup({
  title,
  footer,
  children,
}: {
  title?: string;
  footer?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="mb-5">
      {title ? (
        <h3 className="mb-1.5 px-1 font-annotation text-2xs tracking-widest text-zinc-500 uppercase">{title}</h3>
      ) : null}
      <div className="divide-y divide-zinc-200 rounded-sm border border-zinc-200 bg-white dark:divide-zinc-800 dark:border-zinc-800 dark:bg-zinc-900">
        {children}
      </div>
      {footer ? <p className="mt-1.5 px-1 text-[12px] leading-snug text-zinc-500">{footer}</p> : null}
    </section>
  );
}

export const toneClass: Record<Tone, string> = {
  green: 'text-green-700 dark:text-green-400',
  red: 'text-red-600 dark:text-red-400',
  amber: 'text-amber-700 dark:text-amber-400',
  plain: '',
};

export function SettingsRow({
  label,
  hint,
  hintTone = 'plain',
  hintTitle,
  mono = false,
  leading,
  dimmed = false,
  children,
}: {
  label: ReactNode;
  hint?: ReactNode;
  hintTone?: Tone;
  // The hint's full text as a tooltip, for hints cut with an ellipsis.
  hintTitle?: string;
  // A hint that is a path or a command: monospace and selectable.
  mono?: boolean;
  leading?: ReactNode;
  dimmed?: boolean;
  children?: ReactNode;
}) {
  const hintText =
    hint === undefined || hint === null || hint === '' ? null : (
      <p
        className={`text-[12px] leading-snug ${hintTone === 'plain' ? 'text-zinc-500' : toneClass[hintTone]} ${mono ? 'selectable truncate font-annotation' : ''}`}
      >
        {hint}
      </p>
    );
  return (
    <div className={`flex min-h-[44px] items-center gap-3 px-3 py-2 ${dimmed ? 'text-quiet' : ''}`}>
      {leading}
      <div className="min-w-0 flex-1">
        <div className="truncate">{label}</div>
        {hintText && hintTitle ? <Tooltip label={hintTitle}>{hintText}</Tooltip> : hintText}
      </div>
      {children ? <div className="flex shrink-0 items-center gap-2">{children}</div> : null}
    </div>
  );
}

export const controlClass =
  'rounded-sm border border-zinc-300 bg-white px-1.5 py-1 text-[13px] disabled:opacity-50 dark:border-zinc-700 dark:bg-zinc-900';

export const buttonClass =
  'rounded-sm border border-zinc-300 bg-white px-2.5 py-1 text-[12px] font-medium hover:border-zinc-400 disabled:opacity-50 dark:border-zinc-700 dark:bg-zinc-900 dark:hover:border-zinc-500';

export interface Choice {
  value: string;
  label: string;
}

export function Select({
  label,
  value,
  choices,
  onChange,
  disabled,
  children,
}: {
  label: string;
  value: string;
  choices?: Choice[];
  onChange(value: string): void;
  disabled?: boolean;
  // Option groups or further options after `choices`.
  children?: ReactNode;
}) {
  return (
    <select
      aria-label={label}
      value={value}
      disabled={disabled}
      onChange={(e) => onChange(e.target.value)}
      // Wide enough for the longest choice of our own ("Title suggested by the agent"); only a
      // long name from outside (a sound file, a font) is cut.
      className={`${controlClass} max-w-[280px]`}
    >
      {choices?.map((c) => (
        <option key={c.value} value={c.value}>
          {c.label}
        </option>
      ))}
      {children}
    </select>
  );
}

export function Check({
  label,
  checked,
  onChange,
  disabled,
}: {
  label: string;
  checked: boolean;
  onChange(checked: boolean): void;
  disabled?: boolean;
}) {
  return (
    <input
      type="checkbox"
      aria-label={label}
      checked={checked}
      disabled={disabled}
      onChange={(e) => onChange(e.target.checked)}
      className="size-4 accent-signal disabled:opacity-50"
    />
  );
}

export function TrashButton({ label, onClick, className = '' }: { label: string; onClick(): void; className?: string }) {
  return (
    <Tooltip label="Remove">
      <button
        type="button"
        aria-label={label}
        onClick={onClick}
        className={`flex size-6 items-center justify-center rounded-sm text-faint hover:bg-zinc-100 hover:text-red-600 dark:hover:bg-zinc-800 ${className}`}
      >
        <svg width="13" height="13" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" aria-hidden>
          <path d="M2.5 4h11M6 4V2.5h4V4M4 4l.7 9.5h6.6L12 4M6.8 6.5v5M9.2 6.5v5" />
        </svg>
      </button>
    </Tooltip>
  );
}

export function PlusButton({ label, ...rest }: { label: string } & ComponentProps<'button'>) {
  return (
    <button
      type="button"
      aria-label={label}
      {...rest}
      className="flex size-6 items-center justify-center rounded-sm border border-zinc-300 text-[15px] leading-none text-zinc-600 hover:border-signal hover:text-signal-text disabled:opacity-40 dark:border-zinc-700 dark:text-zinc-300"
    >
      +
    </button>
  );
}

// A check box on a "1"/"0" key.
export function FlagCheck({
  label,
  settingKey,
  checked,
  disabled,
}: {
  label: string;
  settingKey: string;
  checked: boolean;
  disabled?: boolean;
}) {
  return <Check label={label} checked={checked} disabled={disabled} onChange={(on) => write(settingKey, flag(on))} />;
}

interface AddChoice {
  key: string;
  label: string;
  note?: string;
  onSelect(): void;
}

const menuItem =
  'flex w-full items-center gap-3 px-3 py-1.5 text-left outline-none data-highlighted:bg-zinc-100 dark:data-highlighted:bg-zinc-800';

// The "+" of an "Add …" row: the suggestions not yet listed, then the file picker's entry.
export function AddMenu({ label, choices, other }: { label: string; choices: AddChoice[]; other: AddChoice }) {
  const item = (c: AddChoice) => (
    <Menu.Item key={c.key} className={menuItem} onSelect={c.onSelect}>
      <span className="min-w-0 flex-1 truncate">{c.label}</span>
      {c.note ? <span className="text-[12px] text-quiet">{c.note}</span> : null}
    </Menu.Item>
  );
  return (
    <Menu.Root modal={false}>
      <Menu.Trigger asChild>
        <PlusButton label={label} />
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content
          align="end"
          sideOffset={4}
          className="z-50 max-w-[420px] min-w-56 rounded-md border border-zinc-200 bg-white py-1 text-[13px] shadow-lg outline-none dark:border-zinc-700 dark:bg-zinc-900"
        >
          {choices.map(item)}
          {choices.length > 0 ? <Menu.Separator className="my-1 border-t border-zinc-100 dark:border-zinc-800" /> : null}
          {item(other)}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

export function DragHandle(props: HandleProps) {
  return (
    <span aria-hidden data-drag-handle {...props} className="cursor-grab touch-none px-0.5 text-[14px] leading-none text-quiet select-none">
      ⠿
    </span>
  );
}
