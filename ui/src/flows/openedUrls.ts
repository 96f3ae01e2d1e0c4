// What the desktop hands the application for the page's whole life: links to board items and
// project folders, at start and later. What arrives on the sign-in screen waits for the sign-in;
// each is handled after the one before, in the order they came.

import { errorDetail } from '../bridge';
import { deepLinkTarget } from '../lib/deepLinks';
import { boardStore } from '../stores/board';
import { toastError } from '../stores/toasts';
import { addProjectPaths, listenForOpenedUrls } from './addProjects';
import { openDeepLink } from './deepLinks';

function signedIn(): Promise<void> {
  if (boardStore.getState().status?.connected === true) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = boardStore.subscribe((s) => {
      if (s.status?.connected !== true) return;
      stop();
      resolve();
    });
  });
}

export function installOpenedUrls(): () => void {
  let queue = Promise.resolve();
  const later = (work: () => Promise<void>) => {
    queue = queue.then(signedIn).then(work);
  };
  return listenForOpenedUrls(
    (action) => {
      if (!deepLinkTarget(action)) return;
      later(() => openDeepLink(action).catch((error) => void toastError('Cannot open link', errorDetail(error) || 'Unknown error')));
    },
    (paths) => later(() => addProjectPaths(paths)),
  );
}
