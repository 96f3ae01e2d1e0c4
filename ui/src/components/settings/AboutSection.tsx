import { useEffect, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import {
  appVersion,
  errorDetail,
  inShell,
  logs_path,
  open_third_party_licenses,
  revealInFinder,
  supportDir,
  ws_version,
  type WsVersion,
} from '../../bridge';
import { versionLabel } from '../../lib/settingsSheet';
import { useBoardStore } from '../../stores/board';
import { useSettingsStore } from '../../stores/settings';
import { toastError } from '../../stores/toasts';
import { updateHint, useUpdaterStore } from '../../stores/updater';
import { UpdateButton } from '../UpdateButton';
import { FlagCheck, SettingsGroup, SettingsRow, buttonClass, openPage } from './blocks';

const SUPPORT_DIR = '~/.local/share/Vantorel Tavrick';

const linkClass = 'text-signal hover:underline disabled:text-zinc-400 disabled:no-underline';

function showLogs() {
  logs_path()
    .then((path) => revealInFinder(path))
    .catch((error) => toastError('Cannot show the logs', errorDetail(error)));
}

export function AboutSection() {
  const [version, setVersion] = useState('');
  const [ws, setWs] = useState<WsVersion | null>(null);
  const [support, setSupport] = useState(SUPPORT_DIR);
  const updater = useUpdaterStore(
    useShallow((s) => ({ phase: s.phase, available: s.available, checkedAt: s.checkedAt, error: s.error })),
  );
  const base = (useBoardStore((s) => s.status?.url) ?? '').replace(/\/$/, '');
  const crash = useSettingsStore((s) => s.values.crash_reports);

  useEffect(() => {
    if (!inShell()) return;
    let live = true;
    appVersion().then(
      (v) => live && setVersion(v),
      () => live && setVersion(''),
    );
    ws_version().then(
      (answer) => live && setWs(answer),
      () => live && setWs(null),
    );
    supportDir().then(
      (dir) => live && setSupport(dir),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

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
          <button type="button" className={linkClass} disabled={!base} onClick={() => void openPage(`${base}/legal/terms`)}>
            Terms of Service ↗
          </button>
          <span className="text-zinc-400">·</span>
          <button type="button" className={linkClass} disabled={!base} onClick={() => void openPage(`${base}/legal/privacy`)}>
            Privacy Policy ↗
          </button>
          <span className="text-zinc-400">·</span>
          <button
            type="button"
            className={linkClass}
            onClick={() =>
              open_third_party_licenses().catch((error) => toastError('Cannot open the licences', errorDetail(error)))
            }
          >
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
