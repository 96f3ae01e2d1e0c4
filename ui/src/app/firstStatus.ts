// The account status, asked as soon as this module is evaluated: the page's entry imports it
// first, so the answer travels while the rest of the page's code is evaluated, and the first
// render is already the gate's screen (the sign-in screen, the start-up error or the layout)
// rather than an empty area that a second render fills a round trip later. Status events are
// taken from the same moment, so that none sent before the root's start-up steps is lost.

import { inShell, onVantorelStatus } from '../bridge';
import { boardStore } from '../stores/board';

function ask(): Promise<void> {
  void onVantorelStatus((status) => boardStore.getState().setStatus(status));
  return boardStore.getState().loadStatus();
}

// Settles once the store holds the first status or the error that kept it from being read.
export const firstStatus: Promise<void> = inShell() ? ask() : Promise.resolve();
