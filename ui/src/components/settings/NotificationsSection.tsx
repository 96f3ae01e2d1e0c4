import { useEffect, useState } from 'react';
import { errorDetail, type Sound } from '../../bridge';
import { notifyLevel, notifyLevels, permissionText, soundChoice, soundLabel } from '../../lib/settingsSheet';
import { useSettingsStore } from '../../stores/settings';
import { FlagCheck, Select, SettingsGroup, SettingsRow, buttonClass, toneClass, write } from './blocks';

const soundOptions = (list: Sound[]) =>
  list.map((s) => (
    <option key={s.path} value={s.name}>
      {soundLabel(s.name)}
    </option>
  ));

export function NotificationsSection() {
  const values = useSettingsStore((s) => s.values);
  const sounds = useSettingsStore((s) => s.sounds);
  const permission = useSettingsStore((s) => s.notificationPermission);
  const [testError, setTestError] = useState<string | null>(null);
  const store = useSettingsStore.getState();

  // Asked after the first frame; the section draws without them meanwhile.
  useEffect(() => useSettingsStore.getState().loadNotifications(), []);

  const level = notifyLevel(values);
  const off = level === 'none';
  const sound = soundChoice(values.notify_sound, sounds);
  const perm = permissionText(permission);

  return (
    <>
      <SettingsGroup
        title="Attention"
        footer="Permission and question mean an agent is blocked on you; done means a turn ended. The sidebar keeps every event whatever the level."
      >
        <SettingsRow label="Notify" hint={notifyLevels.find((l) => l.value === level)?.hint}>
          <Select label="Notify" value={level} choices={notifyLevels} onChange={(v) => write('notify_level', v)} />
        </SettingsRow>
        <SettingsRow
          label="While the window is in front"
          hint="The session on screen never notifies; the other tabs and workspaces still do"
        >
          <FlagCheck
            label="Notify while the window is in front"
            settingKey="notify_when_focused"
            checked={values.notify_when_focused !== '0'}
            disabled={off}
          />
        </SettingsRow>
      </SettingsGroup>

      <SettingsGroup
        title="Sound"
        footer="Sounds of /usr/share/sounds/freedesktop/stereo and ~/.local/share/sounds, played with the notification."
      >
        <SettingsRow label="Sound" hint={sound.hint} hintTone={sound.missing ? 'amber' : 'plain'}>
          <Select label="Sound" value={sound.stored} disabled={off} onChange={(v) => write('notify_sound', v)}>
            <option value="">None</option>
            {sound.missing ? <option value={sound.stored}>{`${soundLabel(sound.stored)} (not found)`}</option> : null}
            {sound.system.length > 0 ? <optgroup label="System">{soundOptions(sound.system)}</optgroup> : null}
            {sound.own.length > 0 ? <optgroup label="Your sounds">{soundOptions(sound.own)}</optgroup> : null}
          </Select>
          <button
            type="button"
            className={buttonClass}
            disabled={sound.stored === '' || sound.missing || off}
            onClick={() => store.testSound(sound.stored).catch(() => {})}
          >
            Test
          </button>
        </SettingsRow>
      </SettingsGroup>

      <SettingsGroup
        title="Launcher"
        footer="The badge counts the agents waiting for a permission or an answer, whatever the notification level. With the level on All it also counts the finished turns you have not looked at yet; showing the session clears them."
      >
        <SettingsRow label="Badge" hint="Number of agents waiting on the launcher icon">
          <FlagCheck
            label="Show the waiting count on the launcher icon"
            settingKey="dock_badge"
            checked={values.dock_badge !== '0'}
          />
        </SettingsRow>
      </SettingsGroup>

      <SettingsGroup
        title="Desktop"
        footer="The desktop keeps the final say in its notification settings: banners, sounds and do-not-disturb apply on top of these settings."
      >
        <SettingsRow
          label={
            <>
              notifications <span className={toneClass[perm.tone]}>{perm.state}</span>
            </>
          }
          hint={perm.hint}
        >
          {permission === 'prompt' ? (
            <button
              type="button"
              className={buttonClass}
              onClick={() => store.requestNotificationPermission().catch(() => {})}
            >
              Allow
            </button>
          ) : null}
          <button type="button" className={buttonClass} onClick={() => store.openNotificationSettings().catch(() => {})}>
            Notification settings…
          </button>
        </SettingsRow>
        <SettingsRow
          label="Send a test notification"
          hint={testError ?? 'With the sound above, whatever the level and the focus'}
          hintTone={testError ? 'red' : 'plain'}
        >
          <button
            type="button"
            className={buttonClass}
            onClick={() => {
              setTestError(null);
              store.testNotification().catch((error) => setTestError(errorDetail(error)));
            }}
          >
            Send
          </button>
        </SettingsRow>
      </SettingsGroup>
    </>
  );
}
