// Every way of quitting (the core's quit request, the window's close button, the page's own
// restart) saves pending work first and then asks the core to quit, one quit at a time.

import { app_quit, onAppQuitRequested, onWindowCloseRequested } from '../bridge';

// Pending work that has not been saved by then is given up rather than holding the quit.
export const FLUSH_LIMIT_MS = 1500;

function withinLimit(flush: () => Promise<void>): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, FLUSH_LIMIT_MS);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    flush().then(done, done);
  });
}

export async function installQuitFlow(flush: () => Promise<void>): Promise<() => void> {
  let running: Promise<void> | null = null;

  // A request during a running quit joins it: the first request's restart flag wins.
  const quit = (restart: boolean): Promise<void> => {
    running ??= (async () => {
      try {
        await withinLimit(flush);
        await app_quit(restart);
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
