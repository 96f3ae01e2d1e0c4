import * as Popover from '@radix-ui/react-popover';
import { useState } from 'react';
import {
  choiceTooltip,
  holdRemaining,
  holdShareLeft,
  isHolding,
  keepAwakeChoices,
  keepAwakeDetail,
  keepAwakeSummary,
} from '../lib/keepAwake';
import { useKeepAwakeStore } from '../stores/keepAwake';
import { goToSession } from '../flows/navigation';
import { refocusOnClose } from '../stores/sessions';
import { useSettingsStore } from '../stores/settings';
import { CupIcon, KeepAwakeTrigger } from './KeepAwakeTrigger';
import { StateIcon } from './StateIcon';
import { Tooltip } from './Tooltip';
import { useNow } from './useNow';
import { Name } from './Name';

const sectionTitle = 'font-annotation text-2xs tracking-widest text-zinc-500 uppercase dark:text-zinc-400';

// The footer's keep-awake button and the popover above it; `initiallyOpen` opens it at once, for
// a press made before its chunk had come.
export function KeepAwakeButton({ initiallyOpen = false }: { initiallyOpen?: boolean }) {
  const status = useKeepAwakeStore((s) => s.status);
  const [open, setOpen] = useState(initiallyOpen);
  const summary = keepAwakeSummary(status);

  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Tooltip label={summary} enabled={!open}>
        <Popover.Trigger asChild>
          <KeepAwakeTrigger />
        </Popover.Trigger>
      </Tooltip>
      {/* The keyboard stays on the button, and the focus going elsewhere leaves it open: only a
          press outside or Escape close it. */}
      <Popover.Content
        side="top"
        align="start"
        sideOffset={8}
        aria-label="Keep awake"
        onOpenAutoFocus={(e) => e.preventDefault()}
        onCloseAutoFocus={refocusOnClose}
        onFocusOutside={(e) => e.preventDefault()}
        className="z-50 w-[320px] rounded-sm border border-zinc-200 bg-white p-3 text-[13px] shadow-lg dark:border-zinc-700 dark:bg-zinc-900"
      >
        <KeepAwakeDetails close={() => setOpen(false)} />
      </Popover.Content>
    </Popover.Root>
  );
}

function KeepAwakeDetails({ close }: { close(): void }) {
  const status = useKeepAwakeStore((s) => s.status);
  const store = useKeepAwakeStore.getState();
  useNow(15_000);
  // Read at every render: a status that arrives between ticks is measured against the real time.
  const now = Date.now();
  const holding = isHolding(status);
  const hold = status.manual;
  return (
    <>
      <div className="flex items-center gap-2.5">
        <span
          className={`flex h-8 w-8 items-center justify-center rounded-sm ${holding ? 'bg-signal/15 text-signal-text' : 'bg-zinc-100 text-zinc-500 dark:bg-zinc-800'}`}
        >
          <CupIcon />
        </span>
        <div className="min-w-0">
          <p className="font-semibold">{keepAwakeSummary(status)}</p>
          <p className="truncate text-[12px] text-zinc-500">{keepAwakeDetail(status)}</p>
        </div>
      </div>

      <section className="mt-3">
        <h3 className={sectionTitle}>Held by agents</h3>
        {!status.enabled ? (
          <p className="mt-1 text-zinc-500">
            Off in Settings › General.{' '}
            <button
              type="button"
              className="text-signal-text hover:underline"
              onClick={() => {
                close();
                useSettingsStore.getState().openSheet('general');
              }}
            >
              Turn on
            </button>
          </p>
        ) : status.sessions.length === 0 ? (
          <p className="mt-1 text-zinc-500">No agent is working.</p>
        ) : (
          <ul className="mt-1">
            {status.sessions.map((s) => (
              <li key={s.session_id} className="flex items-center gap-2 py-0.5">
                <StateIcon state="working" size={11} />
                <Tooltip label="Go to this agent">
                  <button
                    type="button"
                    className="min-w-0 flex-1 text-left"
                    onClick={() => {
                      goToSession(s.workspace_id, s.session_id);
                      close();
                    }}
                  >
                    <span className="block truncate">{s.session ? <Name>{s.session}</Name> : 'Agent'}</span>
                    <span className="block truncate text-[11px] text-zinc-500">
                      <Name>{s.project}</Name> · <Name>{s.workspace}</Name>
                    </span>
                  </button>
                </Tooltip>
                <Tooltip label="Let the computer sleep despite this agent, until its next task">
                  <button
                    type="button"
                    className="rounded-sm border border-zinc-300 px-1.5 py-0.5 text-[11px] dark:border-zinc-700"
                    onClick={() => void store.dismiss(s.session_id)}
                  >
                    Release
                  </button>
                </Tooltip>
              </li>
            ))}
          </ul>
        )}
      </section>

      <section className="mt-3">
        <h3 className={sectionTitle}>{hold ? 'Held by you' : 'Keep awake for'}</h3>
        {hold ? (
          <div className="mt-1">
            <div className="flex justify-between">
              <span>{hold.until === null ? 'Until stopped' : holdRemaining(hold.until, now)}</span>
              <span className="text-zinc-500">
                {hold.until === null
                  ? '∞'
                  : `until ${new Date(hold.until).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' })}`}
              </span>
            </div>
            <div className="mt-1.5 h-[3px] rounded-full bg-zinc-200 dark:bg-zinc-800">
              <div
                className="h-full rounded-full bg-signal transition-[width] duration-1000 ease-linear"
                style={{ width: `${holdShareLeft(hold, now) * 100}%` }}
              />
            </div>
            <button
              type="button"
              className="mt-2 rounded-sm border border-zinc-300 px-2 py-0.5 dark:border-zinc-700"
              onClick={() => void store.stopManual()}
            >
              Stop
            </button>
          </div>
        ) : (
          <div role="group" aria-label="Keep the computer awake for a while" className="mt-1 flex gap-1.5">
            {keepAwakeChoices.map((c) => (
              <Tooltip key={c.value} label={choiceTooltip(c.title)}>
                <button
                  type="button"
                  className="rounded-sm border border-zinc-300 px-2 py-0.5 hover:border-signal dark:border-zinc-700"
                  onClick={() => void store.startManual(c.value)}
                >
                  {c.label}
                </button>
              </Tooltip>
            ))}
          </div>
        )}
      </section>
    </>
  );
}
