import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { errorDetail, inShell } from '../bridge';
import { errorToast, toastError } from '../stores/toasts';
import { NoticeStack } from '../components/NoticeStack';
import { TooltipProvider } from '../components/Tooltip';
import { setSignInWindow } from '../flows/windowShape';
import { SignInScreen } from '../screens/SignInScreen';
import { StartupError } from '../screens/StartupError';
import { startWindowDrag } from '../screens/dragArea';
import { useBoardStore } from '../stores/board';
import { afterFirstFrame, afterFirstRows, prefetchChunks } from '../screens/chunks';
import { markFirstRender } from '../lib/firstFrame';
import './firstStatus';
import { loadDialogs, loadPalette, loadSignedIn, signedInLoaded, type SignedInModule } from './layers';
import { runStartup } from './startup';

// What the gate shows: nothing yet (the status, or the layout's chunk, is still on its way), the
// sign-in screen, why the status could not be read, or the signed-in layout.
type Screen = 'none' | 'sign-in' | 'status-error' | 'layout';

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

// The signed-in layout's module: at hand when the page's start-up or the prefetch has loaded it
// (a sign-in then goes straight to the layout), else fetched once it is wanted.
function useSignedInLayout(wanted: boolean): SignedInModule | null {
  const [, arrived] = useState(0);
  const layout = signedInLoaded();
  useEffect(() => {
    if (!wanted || layout) return;
    let live = true;
    loadSignedIn().then(
      () => live && arrived((n) => n + 1),
      (error) => toastError('Cannot show the window', errorDetail(error)),
    );
    return () => {
      live = false;
    };
  }, [wanted, layout]);
  return layout;
}

// The other screens' chunks come once the gate's screen is drawn: after the first frame of the
// sign-in screen or the start-up error, after the first rows of the layout (evaluating chunks
// before would hold up the sidebar's first rows).
function usePrefetchOnceDrawn(screen: Screen) {
  const done = useRef(false);
  useEffect(() => {
    if (screen === 'none' || done.current) return;
    const prefetch = () => {
      done.current = true;
      void loadSignedIn().catch(() => {});
      prefetchChunks([loadDialogs, loadPalette]);
    };
    return screen === 'layout' ? afterFirstRows(prefetch) : afterFirstFrame(prefetch);
  }, [screen]);
}

export function AppRoot() {
  const status = useBoardStore((s) => s.status);
  const statusError = useBoardStore((s) => s.statusError);
  const connected = status?.connected ?? false;
  const gated = inShell() && !connected;
  const layout = useSignedInLayout(!gated);
  const screen: Screen = gated ? (status ? 'sign-in' : statusError ? 'status-error' : 'none') : layout ? 'layout' : 'none';

  // In the commit itself: the first render is the gate's screen, whose frame may come before the
  // passive effects run.
  useLayoutEffect(markFirstRender, []);
  useEffect(() => runStartup(), []);
  usePrefetchOnceDrawn(screen);
  useEffect(() => {
    if (connected) useBoardStore.getState().loadAccount();
  }, [connected]);
  useWindowShape(status !== null, connected);

  return (
    <TooltipProvider>
      {screen === 'layout' && layout ? (
        <layout.SignedInLayout />
      ) : screen === 'sign-in' ? (
        <SignInScreen />
      ) : screen === 'status-error' && statusError ? (
        <StartupError error={statusError} />
      ) : (
        <div data-drag-region onPointerDown={startWindowDrag} className="h-full" />
      )}
      <NoticeStack />
    </TooltipProvider>
  );
}
