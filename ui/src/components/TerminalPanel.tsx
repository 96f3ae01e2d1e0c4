import { useEffect, useRef, useState } from 'react';
import { mountTerminal, type EmulatorFactory, type TerminalSession } from './terminal/connection';
import { createXterm } from './terminal/xterm';
import type { RefusedKind } from '../lib/terminal';

const refusedNotice: Record<RefusedKind, string> = {
  paste: 'The program is not reading its input: the paste was not sent',
  keys: 'The program is not reading its input: the keys were not sent',
};

// One terminal tab's emulator, bound to the core's terminal of the same id. The view mounts one
// at a time, keyed by the tab and its restart count; leaving it detaches, the process runs on.
export function TerminalPanel({
  session,
  onSpawned,
  createEmulator,
}: {
  session: TerminalSession;
  onSpawned?: () => void;
  createEmulator?: EmulatorFactory;
}) {
  const host = useRef<HTMLDivElement>(null);
  const [dropHover, setDropHover] = useState(false);
  const [refused, setRefused] = useState<RefusedKind | null>(null);
  // The props of the first render: the panel is rebuilt through its key, never re-bound.
  const initial = useRef({ session, onSpawned, createEmulator });

  useEffect(() => {
    const element = host.current;
    if (!element) return;
    const { session: s, onSpawned: spawned, createEmulator: factory } = initial.current;
    const mounted = mountTerminal({
      host: element,
      session: s,
      onSpawned: () => spawned?.(),
      onDropHover: setDropHover,
      onNotice: setRefused,
      createEmulator: factory ?? createXterm(s.id),
    });
    return () => mounted.teardown();
  }, []);

  return (
    <div className="relative h-full w-full overflow-hidden" data-terminal-id={session.id}>
      {/* Contained: the emulator's own redraws (the DOM renderer's rows at every key) leave the
          rest of the page's style and layout alone. */}
      <div ref={host} className="absolute inset-0 overflow-hidden [contain:strict]" />
      {dropHover ? (
        <div className="pointer-events-none absolute inset-0 rounded-sm outline-2 -outline-offset-2 outline-signal" />
      ) : null}
      {refused ? (
        <div role="status" className="pointer-events-none absolute inset-x-0 top-0 flex justify-center p-2">
          <span className="rounded-md border border-amber-300 bg-amber-50/95 px-3 py-1.5 text-[13px] text-amber-900 shadow-sm dark:border-amber-700 dark:bg-amber-950/95 dark:text-amber-100">
            {refusedNotice[refused]}
          </span>
        </div>
      ) : null}
    </div>
  );
}
