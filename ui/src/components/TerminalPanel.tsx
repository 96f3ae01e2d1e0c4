import { useEffect, useRef, useState } from 'react';
import { mountTerminal, type EmulatorFactory, type TerminalSession } from './terminal/connection';
import { createXterm } from './terminal/xterm';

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
    </div>
  );
}
