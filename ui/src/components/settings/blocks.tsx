// The building blocks every settings section is made of: a group of rows with an optional title
// and footer, a row with its label, hint and controls, and the few controls the rows use.

import type { ComponentProps, ReactNode } from 'react';
import type { Tone } from '../../lib/settingsSheet';
import { useSettingsStore } from '../../stores/settings';
import { Tooltip } from '../Tooltip';

// A write shows at once; a failed one stays shown and surfaces as an unhandled page error.
export const write = (key: string, value: string) => void useSettingsStore.getState().set(key, value);
export const flag = (on: boolean) => (on ? '1' : '0');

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
        className={`truncate text-[12px] ${hintTone === 'plain' ? 'text-zinc-500' : toneClass[hintTone]} ${mono ? 'selectable font-annotation' : ''}`}
      >
        {hint}
      </p>
    );
  return (
    <div className={`flex min-h-[44px] items-center gap-3 px-3 py-2 ${dimmed ? 'text-zinc-400 dark:text-zinc-500' : ''}`}>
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
      className={`${controlClass} max-w-[220px]`}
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
        className={`flex size-6 items-center justify-center rounded-sm text-zinc-400 hover:bg-zinc-100 hover:text-red-600 dark:hover:bg-zinc-800 ${className}`}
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
      className="flex size-6 items-center justify-center rounded-sm border border-zinc-300 text-[15px] leading-none text-zinc-600 hover:border-signal hover:text-signal disabled:opacity-40 dark:border-zinc-700 dark:text-zinc-300"
    >
      +
    </button>
  );
}
