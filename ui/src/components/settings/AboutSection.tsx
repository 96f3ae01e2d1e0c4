import { useEffect } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { versionLabel } from '../../lib/settingsSheet';
import { useBoardStore } from '../../stores/board';
import { useSettingsStore } from '../../stores/settings';
import { errorToast } from '../../stores/toasts';
import { updateHint, useUpdaterStore } from '../../stores/updater';
import { UpdateButton } from '../UpdateButton';
import { openLink } from '../../flows/links';
import { FlagCheck, SettingsGroup, SettingsRow, buttonClass } from './blocks';

const SUPPORT_DIR = '~/.local/share/Vantorel Tavrick';

const linkClass = 'text-signal-text hover:underline disabled:text-zinc-400 disabled:no-underline';

const showLogs = () => void useSettingsStore.getState().showLogs().catch(errorToast('Cannot show the logs'));
const openLicences = () =>
  void useSettingsStore.getState().openLicences().catch(errorToast('Cannot open the licences'));

export function AboutSection() {
  const { version, ws, supportDir } = useSettingsStore((s) => s.about);
  const support = supportDir ?? SUPPORT_DIR;
  const updater = useUpdaterStore(
    useShallow((s) => ({ phase: s.phase, available: s.available, checkedAt: s.checkedAt, error: s.error })),
  );
  const base = (useBoardStore((s) => s.status?.url) ?? '').replace(/\/$/, '');
  const crash = useSettingsStore((s) => s.values.crash_reports);

  useEffect(() => useSettingsStore.getState().loadAbout(), []);

  const hint = updateHint(updater);
  return (
    <SettingsGroup title="Vantorel Tavrick">
      <SettingsRow label="Version" hint="Desktop cockpit for AI coding agents">
        <span className="selectable font-annotation text-[12px]">{versionLabel(version)}</span>
      </SettingsRow>
      <SettingsRow label="Updates" hint={hint} hintTitle={hint} hintTone={updater.error ? 'amber' : 'plain'}>
        <UpdateButton />
        {updater.phase === 'ready' ? null : (
          <button
            type="button"
            className={buttonClass}
            disabled={updater.phase !== 'idle'}
            onClick={() => void useUpdaterStore.getState().check()}
          >
            Check now
          </button>
        )}
      </SettingsRow>
      <SettingsRow
        label="Workspace tool"
        hint={ws ? ws.path : 'Provisions the workspaces and the Claude Code worktrees'}
        hintTitle={ws?.path}
        mono={ws !== null}
      >
        {ws?.version ? (
          <span className="selectable font-annotation text-[12px]">{ws.version}</span>
        ) : (
          <span className="text-[12px] text-amber-700 dark:text-amber-400">not found</span>
        )}
      </SettingsRow>
      <SettingsRow label="Local data" hint={support} hintTitle={support} mono />
      <SettingsRow label="Logs" hint="What the app did lately, useful when reporting a problem">
        <button type="button" className={buttonClass} onClick={showLogs}>
          Show in file manager
        </button>
      </SettingsRow>
      <SettingsRow label="Legal">
        <span className="flex items-center gap-1.5 text-[12px]">
          <button type="button" className={linkClass} disabled={!base} onClick={() => void openLink(`${base}/legal/terms`)}>
            Terms of Service ↗
          </button>
          <span aria-hidden className="text-quiet">
            ·
          </span>
          <button type="button" className={linkClass} disabled={!base} onClick={() => void openLink(`${base}/legal/privacy`)}>
            Privacy Policy ↗
          </button>
          <span aria-hidden className="text-quiet">
            ·
          </span>
          <button type="button" className={linkClass} onClick={openLicences}>
            Third-party licences ↗
          </button>
        </span>
      </SettingsRow>
      <SettingsRow
        label="Send crash reports"
        hint="Crashes and unexpected errors, tied to your Vantorel account, without terminal content or file contents"
      >
        <FlagCheck label="Send crash reports" settingKey="crash_reports" checked={crash !== '0'} />
      </SettingsRow>
    </SettingsGroup>
  );
}
