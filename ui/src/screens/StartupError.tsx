import { errorDetail, type AppError } from '../bridge';
import { useBoardStore } from '../stores/board';
import { startWindowDrag } from './dragArea';
import { useFirstFrameMark } from '../lib/firstFrame';

// Shown instead of a blank window when the account status could not be read at start.
export function StartupError({ error }: { error: AppError }) {
  useFirstFrameMark('status-error');
  return (
    <div
      data-drag-region
      onPointerDown={startWindowDrag}
      className="flex h-full flex-col items-center justify-center bg-zinc-100 px-10 text-center dark:bg-zinc-950"
    >
      <h1 className="font-display text-lg font-extrabold tracking-[-0.03em]">Cannot read the account status</h1>
      <p role="alert" className="selectable mt-2 max-w-sm break-words text-zinc-600 dark:text-zinc-300">
        {errorDetail(error)}
      </p>
      <button
        type="button"
        onClick={() => useBoardStore.getState().loadStatus()}
        className="mt-5 h-8 rounded-sm bg-signal px-4 font-medium text-white"
      >
        Try again
      </button>
    </div>
  );
}
