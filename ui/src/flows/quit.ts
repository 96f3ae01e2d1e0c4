// Every way of quitting (the core's quit request, the window's close button, the page's own
// restart) saves pending work first and then asks the core to quit, one quit at a time; work the
// store refused asks the user first.

import { app_quit, errorDetail, onAppQuitRequested, onWindowCloseRequested } from '../bridge';
import { boardStore } from '../stores/board';
import { confirmStore } from '../stores/confirm';

// Pending work that has not been saved by then is given up rather than holding the quit.
export const FLUSH_LIMIT_MS = 1500;

// The flush's failure, or null when it went through or was still running at the limit.
function failureWithinLimit(flush: () => Promise<void>): Promise<{ error: unknown } | null> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), FLUSH_LIMIT_MS);
    const done = (failure: { error: unknown } | null) => {
      clearTimeout(timer);
      resolve(failure);
    };
    flush().then(
      () => done(null),
      (error: unknown) => done({ error }),
    );
  });
}

// Text the store refused is still on the page, so quitting would lose it without a word: the user
// decides. Signed out, no dialog can be shown and nothing of a notepad is on screen.
async function goesOn(failure: { error: unknown } | null, restart: boolean): Promise<boolean> {
  if (!failure || boardStore.getState().status?.connected !== true) return true;
  const verb = restart ? 'Restart' : 'Quit';
  return confirmStore.getState().ask({
    title: verb,
    message: `The notepad could not be saved: ${errorDetail(failure.error)}. ${verb} anyway? Its unsaved text is lost.`,
    confirmLabel: `${verb} anyway`,
    cancelLabel: 'Cancel',
  });
}

export async function installQuitFlow(flush: () => Promise<void>): Promise<() => void> {
  let running: Promise<void> | null = null;

  // A request during a running quit joins it: the first request's restart flag wins.
  const quit = (restart: boolean): Promise<void> => {
    running ??= (async () => {
      try {
        if (await goesOn(await failureWithinLimit(flush), restart)) await app_quit(restart);
      } finally {
        running = null;
      }
    })();
    return running;
  };
  const trigger = (restart: boolean) => {
    quit(restart).catch(() => {});
  };

  const offQuit = await onAppQuitRequested((payload) => trigger(payload?.restart === true));
  let offClose: () => void;
  try {
    offClose = await onWindowCloseRequested(() => trigger(false));
  } catch (error) {
    offQuit();
    throw error;
  }
  return () => {
    offQuit();
    offClose();
  };
}
