import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flush, freshModules } from '../../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let Sheet: typeof import('./SettingsSheet').default;
let TooltipProvider: typeof import('../Tooltip').TooltipProvider;

beforeEach(async () => {
  m = await freshModules();
  Sheet = (await import('./SettingsSheet')).default;
  TooltipProvider = (await import('../Tooltip')).TooltipProvider;
  m.fake
    .handle('settings_set', () => null)
    .handle('notification_sounds', () => [
      { name: 'bell.oga', path: '/usr/share/sounds/freedesktop/stereo/bell.oga' },
      { name: 'mine.wav', path: '/home/u/.local/share/sounds/mine.wav' },
    ])
    .handle('notification_permission', () => 'prompt')
    .handle('notification_test', () => null)
    .handle('notification_sound_test', () => null);
  m.settings.setState({ loaded: true });
});
afterEach(cleanup);

async function show(section: string, values: Record<string, string> = {}) {
  m.settings.setState({ values });
  render(
    <TooltipProvider>
      <Sheet />
    </TooltipProvider>,
  );
  await act(async () => {
    m.settings.getState().openSheet(section);
    await flush();
  });
}

const stored = () => m.fake.callsOf('settings_set').map((c) => [c.key, c.value]);
const select = (name: string) => screen.getByRole('combobox', { name }) as HTMLSelectElement;
const check = (name: string) => screen.getByRole('checkbox', { name }) as HTMLInputElement;
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

describe('settings sheet frame', () => {
  it('shows the chosen section, switches on a click and closes on the close button', async () => {
    await show('notifications');
    const dialog = screen.getByRole('dialog', { name: 'Settings' });
    expect(within(dialog).getByRole('heading', { level: 2 }).textContent).toBe('Notifications');
    fireEvent.click(button('General'));
    expect(within(dialog).getByRole('heading', { level: 2 }).textContent).toBe('General');
    expect(m.settings.getState().lastSection).toBe('general');
    fireEvent.click(button('Close'));
    expect(m.settings.getState().sheetOpen).toBe(false);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('General and Notifications', () => {
  it('writes each control key with its encoding', async () => {
    await show('general');
    fireEvent.change(select('Theme'), { target: { value: 'dark' } });
    fireEvent.click(check('Keep the computer awake only on AC power'));
    fireEvent.click(check('Keep the computer awake while an agent is working'));
    expect(check('Keep the computer awake only on AC power').disabled).toBe(true);
    expect(check('Keep the computer awake only on AC power').checked).toBe(true);
    fireEvent.click(button('Notifications'));
    await act(flush);
    fireEvent.change(select('Notify'), { target: { value: 'important' } });
    fireEvent.click(check('Notify while the window is in front'));
    fireEvent.change(select('Sound'), { target: { value: 'mine.wav' } });
    fireEvent.click(check('Show the waiting count on the launcher icon'));
    fireEvent.click(button('Test'));
    expect(stored()).toEqual([
      ['app_theme', 'dark'],
      ['keep_awake_ac_only', '1'],
      ['keep_awake', '0'],
      ['notify_level', 'important'],
      ['notify_when_focused', '0'],
      ['notify_sound', 'mine.wav'],
      ['dock_badge', '0'],
    ]);
    expect(m.fake.callsOf('notification_sound_test')).toEqual([{ name: 'mine.wav' }]);
    expect(screen.getByText('Permission and question only')).toBeTruthy();
  });

  it('at level none disables the focus box, the sound and Test, while Send still sends', async () => {
    await show('notifications', { notify_level: 'none', notify_sound: 'bell.oga' });
    expect([check('Notify while the window is in front').disabled, select('Sound').disabled, button('Test').disabled]).toEqual([
      true,
      true,
      true,
    ]);
    fireEvent.click(button('Send'));
    await act(flush);
    expect(m.fake.callsOf('notification_test')).toHaveLength(1);
  });

  it('lists a missing sound as not found and disables Test; a failed test names its error', async () => {
    m.fake.handle('notification_test', () => {
      throw { kind: 'notify', message: 'no notification daemon' };
    });
    await show('notifications', { notify_sound: 'Ping.oga' });
    expect(screen.getByText('Ping.oga was not found, nothing plays')).toBeTruthy();
    const options = [...select('Sound').options].map((o) => o.textContent);
    expect(options).toEqual(['None', 'Ping (not found)', 'bell', 'mine']);
    expect(button('Test').disabled).toBe(true);
    fireEvent.click(button('Send'));
    await act(flush);
    expect(screen.getByText('no notification daemon')).toBeTruthy();
  });

  it('asks for the permission when not asked yet and shows the answer', async () => {
    m.fake.handle('notification_request_permission', () => 'granted');
    await show('notifications');
    expect(screen.getByText('not asked yet')).toBeTruthy();
    fireEvent.click(button('Allow'));
    await act(flush);
    expect(screen.getByText('allowed')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Allow' })).toBeNull();
  });
});
