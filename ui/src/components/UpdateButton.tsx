import { useShallow } from 'zustand/react/shallow';
import { updateButtonLabel, updateButtonTooltip, useUpdaterStore } from '../stores/updater';
import { Tooltip } from './Tooltip';

// Offers the available update; absent while there is none.
export function UpdateButton() {
  const state = useUpdaterStore(useShallow((s) => ({ phase: s.phase, available: s.available, progress: s.progress })));
  const label = updateButtonLabel(state);
  if (!label) return null;
  const busy = state.phase === 'downloading' || state.phase === 'checking';
  return (
    <Tooltip label={updateButtonTooltip(state)}>
      <button
        type="button"
        disabled={busy}
        onClick={() => {
          const store = useUpdaterStore.getState();
          void (state.phase === 'ready' ? store.restart() : store.install());
        }}
        className="rounded-sm bg-signal px-2.5 py-1 text-[12px] font-medium text-white disabled:bg-signal-off disabled:text-on-signal-off"
      >
        {label}
      </button>
    </Tooltip>
  );
}
