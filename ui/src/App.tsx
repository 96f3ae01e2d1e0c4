import { useEffect } from 'react';
import { holdSubscription, inShell, installErrorReports, installQuitFlow } from './bridge';
import { Toasts } from './components/Toasts';

// Nothing is pending yet when the application quits; later screens hand in their saves here.
const flushPendingWork = async () => {};

export function App() {
  useEffect(() => {
    if (!inShell()) return;
    const removeReports = installErrorReports();
    const removeQuit = holdSubscription(installQuitFlow(flushPendingWork));
    return () => {
      removeQuit();
      removeReports();
    };
  }, []);

  return (
    <div className="flex h-full flex-col">
      <main className="flex flex-1 items-center justify-center">
        <h1 className="font-display text-2xl font-extrabold tracking-[-0.03em] text-zinc-400 dark:text-zinc-600">
          Vantorel Tavrick
        </h1>
      </main>
      <Toasts />
    </div>
  );
}
