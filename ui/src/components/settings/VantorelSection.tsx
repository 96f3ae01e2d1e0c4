import { errorDetail } from '../../bridge';
import { useBoardStore } from '../../stores/board';
import { toastError } from '../../stores/toasts';
import { SettingsGroup, SettingsRow, buttonClass } from './blocks';

// The sign-in screen comes back with the core's signed-out status; a failed sign-out clears nothing.
export function VantorelSection() {
  const status = useBoardStore((s) => s.status);
  const account = useBoardStore((s) => s.account);
  const url = status?.url ?? '';
  return (
    <SettingsGroup
      title="Account"
      footer="Signing out brings back the sign-in screen. Local projects and workspaces are kept."
    >
      <SettingsRow label={account?.name ?? 'Signed in'} hint={account ? `${account.email} · ${url}` : url} mono>
        <button
          type="button"
          className={buttonClass}
          onClick={() =>
            void useBoardStore
              .getState()
              .logout()
              .catch((error) => toastError('Cannot sign out', errorDetail(error)))
          }
        >
          Sign out
        </button>
      </SettingsRow>
    </SettingsGroup>
  );
}
