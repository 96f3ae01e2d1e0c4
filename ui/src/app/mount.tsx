import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { inShell } from '../bridge';
import { boardStore } from '../stores/board';
import { AppRoot } from './AppRoot';
import { firstStatus } from './firstStatus';
import { loadSignedIn } from './layers';

// What the first render needs at hand, so that it is the gate's screen and no other for a frame:
// the account status, and the signed-in layout's chunk when the status says signed in (or
// outside the shell, where there is no gate). A chunk that fails to load is the root's to report.
function gateReady(): Promise<void> {
  const layout = () => loadSignedIn().then(
    () => {},
    () => {},
  );
  if (!inShell()) return layout();
  return firstStatus.then(() => (boardStore.getState().status?.connected ? layout() : undefined));
}

export async function mountApp(root: HTMLElement): Promise<void> {
  await gateReady();
  createRoot(root).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}
