import { appTheme } from '../../lib/settings';
import { useSettingsStore } from '../../stores/settings';
import { FlagCheck, Select, SettingsGroup, SettingsRow, write } from './blocks';

export function GeneralSection() {
  const values = useSettingsStore((s) => s.values);
  const awake = values.keep_awake !== '0';
  return (
    <>
      <SettingsGroup title="Appearance">
        <SettingsRow label="Theme" hint="The terminal follows it unless set otherwise in Terminal">
          <Select
            label="Theme"
            value={appTheme(values)}
            onChange={(v) => write('app_theme', v)}
            choices={[
              { value: 'system', label: 'Match the system' },
              { value: 'light', label: 'Light' },
              { value: 'dark', label: 'Dark' },
            ]}
          />
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup
        title="Sleep"
        footer="Holds off idle sleep while an agent is working, like systemd-inhibit, and lets go once every agent is idle, waiting or done, or has been silent for five minutes. The display may still turn off; closing the lid still sleeps."
      >
        <SettingsRow label="Keep the computer awake" hint="While an agent is working">
          <FlagCheck label="Keep the computer awake while an agent is working" settingKey="keep_awake" checked={awake} />
        </SettingsRow>
        <SettingsRow label="Only on AC power" hint="On battery, the computer may sleep while an agent works">
          <FlagCheck
            label="Keep the computer awake only on AC power"
            settingKey="keep_awake_ac_only"
            checked={values.keep_awake_ac_only === '1'}
            disabled={!awake}
          />
        </SettingsRow>
      </SettingsGroup>
    </>
  );
}
