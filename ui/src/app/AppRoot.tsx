import { lazy, Suspense, useEffect, useRef, useState } from 'react';
import { inShell } from '../bridge';
import { errorToast } from '../stores/toasts';
import { NoticeStack } from '../components/NoticeStack';
import { TooltipProvider } from '../components/Tooltip';
import { setSignInWindow } from '../flows/windowShape';
import { Content } from '../screens/Content';
import { MainLayout } from '../screens/MainLayout';
import { Sidebar } from '../screens/sidebar/Sidebar';
import { SignInScreen } from '../screens/SignInScreen';
import { StartupError } from '../screens/StartupError';
import { startWindowDrag } from '../screens/dragArea';
import { useBoardStore } from '../stores/board';
import { useCommandPalette, useNewWorkspaceDialog } from '../stores/dialogs';
import { useLayoutStore } from '../stores/layout';
import { afterFirstRows, ContextMenuHost, prefetchAfterFirstRows } from '../screens/chunks';
import { markFirstRender } from '../lib/firstFrame';
import { runStartup } from './startup';

const loadDialogs = () => import('./Dialogs');
const Dialogs = lazy(loadDialogs);
const loadPalette = () => import('../components/CommandPalette');
const CommandPalette = lazy(loadPalette);

const showNewWorkspace = () => useNewWorkspaceDialog.getState().show(null);
const showNewWorkspaceIn = (projectId: number) => useNewWorkspaceDialog.getState().show(projectId);

// Keeps the window's shape in step with the sign-in gate. The shape starts as the normal one, so
// a signed-in start leaves the window as it was restored. Changes run one after the other, so a
// quick sign-out and sign-in cannot interleave their window calls.
function useWindowShape(known: boolean, connected: boolean) {
  const signInShape = useRef(false);
  const queue = useRef<Promise<void>>(Promise.resolve());
  useEffect(() => {
    if (!inShell() || !known) return;
    const wanted = !connected;
    if (wanted === signInShape.current) return;
    signInShape.current = wanted;
    queue.current = queue.current.then(() => setSignInWindow(wanted).catch(errorToast('Cannot resize the window')));
  }, [known, connected]);
}

export function AppRoot() {
  const status = useBoardStore((s) => s.status);
  const statusError = useBoardStore((s) => s.statusError);
  const connected = status?.connected ?? false;
  const sidebarHidden = useLayoutStore((s) => s.sidebarHidden);

  useEffect(markFirstRender, []);
  useEffect(() => runStartup(), []);
  useEffect(() => prefetchAfterFirstRows([loadDialogs]), []);
  useEffect(() => {
    if (connected) useBoardStore.getState().loadAccount();
  }, [connected]);
  useWindowShape(status !== null, connected);

  if (inShell() && !connected) {
    return (
      <TooltipProvider>
        {status ? (
          <SignInScreen />
        ) : statusError ? (
          <StartupError error={statusError} />
        ) : (
          <div data-drag-region onPointerDown={startWindowDrag} className="h-full" />
        )}
        <NoticeStack />
      </TooltipProvider>
    );
  }

  return (
    <TooltipProvider>
      <MainLayout sidebar={<Sidebar hidden={sidebarHidden} onNewWorkspace={showNewWorkspaceIn} />} sidebarHidden={sidebarHidden}>
        <Content />
      </MainLayout>
      <Suspense fallback={null}>
        <Dialogs />
        <ContextMenuHost />
      </Suspense>
      <PaletteHost />
      <NoticeStack />
    </TooltipProvider>
  );
}

// Its own component, so that opening and closing the palette renders the palette alone. Its chunk
// comes with the others after the first rows (or at the first opening, if that is sooner), and
// the palette stays mounted from then on, so an opening does not wait for the chunk.
function PaletteHost() {
  const open = useCommandPalette((s) => s.open);
  const used = useCommandPalette((s) => s.used);
  const [loaded, setLoaded] = useState(false);
  useEffect(() => afterFirstRows(() => void loadPalette().then(() => setLoaded(true), () => {})), []);
  if (!used && !loaded) return null;
  return (
    <Suspense fallback={null}>
      <CommandPalette open={open} onOpenChange={useCommandPalette.getState().setOpen} onNewWorkspace={showNewWorkspace} />
    </Suspense>
  );
}
