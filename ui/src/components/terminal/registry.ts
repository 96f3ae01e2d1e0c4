// The terminals on screen, by id, with what the automation hook and the benchmarks read of them.
// Free of side effects, so that the panel's connection can record its steps here.

import type { Terminal } from '@xterm/xterm';
import type { TerminalRenderer } from '../../lib/terminal';

// The steps of bringing a tab on screen, as performance.now() times.
export type TerminalStep = 'created' | 'requested' | 'arrived' | 'parsed' | 'focused' | 'filled';

interface LiveTerminal {
  term: Terminal;
  renderer(): TerminalRenderer;
  setupMs: number; // making (or taking back) the emulator, its add-ons and renderer
  steps: Partial<Record<TerminalStep, number>>;
  firstChunk?: number; // bytes of the first output handed over (the replay)
}
export const liveTerminals = new Map<string, LiveTerminal>();

// Records the first time a terminal on screen reaches a step.
export function markStep(id: string, step: TerminalStep, bytes?: number) {
  const live = liveTerminals.get(id);
  if (!live || live.steps[step] !== undefined) return;
  live.steps[step] = performance.now();
  if (bytes !== undefined) live.firstChunk = bytes;
}
