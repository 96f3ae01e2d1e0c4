import { errorDetail } from '../bridge';
import { openLink } from '../flows/links';
import appIcon from '../assets/app-icon.svg';
import { useBoardStore } from '../stores/board';
import { boundedText } from '../lib/boundedText';
import { startWindowDrag } from './dragArea';
import { useFirstFrameMark } from '../lib/firstFrame';

export function SignInScreen() {
  useFirstFrameMark('sign-in');
  const status = useBoardStore((s) => s.status);
  const loggingIn = useBoardStore((s) => s.loggingIn);
  const loginError = useBoardStore((s) => s.loginError);
  const createAccount = () => {
    if (status) void openLink(`${status.url}/register`);
  };
  return (
    <div
      data-drag-region
      onPointerDown={startWindowDrag}
      className="flex h-full flex-col bg-zinc-100 px-10 dark:bg-zinc-950"
    >
      <div className="flex flex-1 flex-col items-center pt-10">
        <img
          src={appIcon}
          alt=""
          width={80}
          height={80}
          draggable={false}
          className="pointer-events-none size-20 drop-shadow-[0_6px_14px_rgba(36,56,232,0.28)]"
        />
        <h1 className="mt-5 font-display text-2xl font-extrabold tracking-[-0.03em]">Vantorel Tavrick</h1>
        <p className="mt-1 text-zinc-500 dark:text-zinc-400">Desktop cockpit for AI coding agents</p>
        <div className="mt-9 w-full">
          {loggingIn ? (
            <>
              <div className="flex h-9 items-center justify-center gap-2 rounded-sm border border-zinc-300 bg-white dark:border-zinc-700 dark:bg-zinc-900">
                <span className="size-2 rounded-full bg-signal motion-safe:animate-pulse" />
                <span>Finish signing in in your browser…</span>
              </div>
              <div className="mt-2 text-center">
                <button
                  type="button"
                  onClick={() => useBoardStore.getState().cancelLogin()}
                  className="rounded-sm px-2 py-0.5 text-xs text-zinc-500 hover:text-zinc-900 dark:text-zinc-400 dark:hover:text-zinc-100"
                >
                  Cancel
                </button>
              </div>
            </>
          ) : (
            <button
              type="button"
              onClick={() => useBoardStore.getState().login()}
              className="h-9 w-full rounded-sm bg-signal font-medium text-white shadow-sm hover:brightness-110 active:brightness-95"
            >
              Sign in with Vantorel
            </button>
          )}
          {loginError ? (
            <p
              role="alert"
              className="selectable mt-3 break-words rounded-sm border border-red-500/50 bg-red-50 px-3 py-2 text-red-700 dark:bg-red-950/40 dark:text-red-300"
            >
              {boundedText(errorDetail(loginError))}
            </p>
          ) : null}
        </div>
      </div>
      <div className="flex items-center justify-center gap-1 border-t border-zinc-200 py-4 text-zinc-500 dark:border-zinc-800 dark:text-zinc-400">
        <span>No account yet?</span>
        <button type="button" onClick={createAccount} className="font-medium text-signal-text hover:underline">
          Create one
        </button>
      </div>
    </div>
  );
}
