import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, freshModules } from '../../test/testSupport';

// Each test mounts the whole sheet; on a loaded machine that takes seconds.
vi.setConfig({ testTimeout: 30000 });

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

  it('takes the Escape that closes it, so the page does not act on it too', async () => {
    await show('general');
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    act(() => void screen.getByRole('dialog').dispatchEvent(escape));
    expect(escape.defaultPrevented).toBe(true);
    expect(m.settings.getState().sheetOpen).toBe(false);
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

describe('Terminal', () => {
  it.each([
    { name: 'Theme', value: 'dark', key: 'terminal_theme' },
    { name: 'Claude Code', value: 'keep', key: 'claude_theme' },
    { name: 'Font', value: '"JetBrains Mono", ui-monospace, Menlo, monospace', key: 'terminal_font' },
    { name: 'Size', value: '16', key: 'terminal_font_size' },
    { name: 'Line height', value: '1.5', key: 'terminal_line_height' },
    { name: 'Cursor', value: 'underline', key: 'terminal_cursor' },
    { name: 'Agent tab name', value: 'off', key: 'tab_claude_titles' },
  ])('$name writes $key', async ({ name, value, key }) => {
    await show('terminal');
    fireEvent.change(select(name), { target: { value } });
    expect(stored()).toEqual([[key, value]]);
    expect(select(name).value).toBe(value);
  });

  it('switches package scripts off with "0" and shows a stored size the list lacks', async () => {
    await show('terminal', { terminal_font_size: '17' });
    expect(select('Size').selectedOptions[0]?.textContent).toBe('17 px');
    fireEvent.click(check('Show package.json and composer.json scripts'));
    expect(stored()).toEqual([['package_scripts', '0']]);
  });

  it('adds a suggested file, then shows what the core answers, and removes one', async () => {
    m.fake.handle('startup_files_set', ({ files }) => files.map((path) => ({ path, exists: path !== '~/.zshrc' })));
    m.settings.setState({
      startupFiles: [{ path: '~/.profile', exists: true }],
      startupSuggestions: [
        { path: '~/.profile', exists: true },
        { path: '~/.zshrc', exists: false },
      ],
    });
    await show('terminal');
    await userEvent.click(button('Add a file'));
    const menu = screen.getByRole('menu');
    expect(within(menu).getAllByRole('menuitem').map((i) => i.textContent)).toEqual(['~/.zshrcnot found', 'Other file…']);
    await userEvent.click(within(menu).getByRole('menuitem', { name: /zshrc/ }));
    await act(flush);
    expect(m.fake.callsOf('startup_files_set')).toEqual([{ files: ['~/.profile', '~/.zshrc'] }]);
    expect(screen.getByText('Not found, skipped')).toBeTruthy();
    fireEvent.click(button('Remove ~/.profile'));
    await act(flush);
    expect(m.fake.callsOf('startup_files_set')[1]).toEqual({ files: ['~/.zshrc'] });
  });
});

describe('Quick texts', () => {
  const list = () => JSON.parse(String(m.fake.callsOf('settings_set').at(-1)?.value));
  const rowsAt = () =>
    document.querySelectorAll<HTMLElement>('[data-quick-text]').forEach((row, i) => {
      row.getBoundingClientRect = () => ({ top: i * 40, bottom: i * 40 + 40 }) as DOMRect;
    });

  it('stores typing only at blur, and toggling, adding and removing at once', async () => {
    await show('quicktexts');
    fireEvent.click(screen.getByText('Continue'));
    const label = screen.getByRole('textbox', { name: 'Label' });
    expect(document.activeElement).toBe(label);
    fireEvent.change(label, { target: { value: 'Go on' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Text' }), { target: { value: 'Go on.' } });
    expect(stored()).toEqual([]);
    fireEvent.blur(label);
    expect(list()[2]).toEqual({ id: 'continue', label: 'Go on', text: 'Go on.', send: false });
    fireEvent.click(check('Send right away'));
    expect(list()[2].send).toBe(true);
    fireEvent.click(button('Add a quick text'));
    expect(list().map((q: { id: string }) => q.id)).toEqual(['commit', 'ship', 'continue', 'quick-4']);
    expect(screen.getByRole('textbox', { name: 'Label' })).toHaveProperty('value', '');
    fireEvent.click(button('Remove quick text'));
    expect(list()).toHaveLength(3);
  });

  it('removing the last quick text stores an empty list, which stays empty', async () => {
    await show('quicktexts', { quick_texts: '[{"id":"a","label":"Only","text":"x","send":false}]' });
    fireEvent.click(button('Remove Only'));
    expect(stored()).toEqual([['quick_texts', '[]']]);
    expect(screen.queryByText('Only')).toBeNull();
    expect(screen.queryByText('Commit')).toBeNull();
  });

  it('keeps an edit when Escape closes the sheet while its field has the focus', async () => {
    await show('quicktexts');
    fireEvent.click(screen.getByText('Commit'));
    const text = screen.getByRole('textbox', { name: 'Text' });
    fireEvent.change(text, { target: { value: 'Commit now.' } });
    fireEvent.keyDown(text, { key: 'Escape' });
    expect(m.settings.getState().sheetOpen).toBe(false);
    expect(list()[0]).toEqual({ id: 'commit', label: 'Commit', text: 'Commit now.', send: false });
  });

  it('moves a quick text dragged by its handle onto another row, and nothing for a release outside', async () => {
    await show('quicktexts');
    rowsAt();
    const handles = () => document.querySelectorAll<HTMLElement>('[data-drag-handle]');
    fireEvent.pointerDown(handles()[2]!, { button: 0, clientY: 90, pointerId: 1 });
    fireEvent.pointerMove(handles()[2]!, { clientY: 10, pointerId: 1 });
    expect(document.querySelector('[data-quick-text="commit"]')?.className).toContain('inset_0_2px');
    fireEvent.pointerUp(handles()[2]!, { clientY: 10, pointerId: 1 });
    expect(list().map((q: { id: string }) => q.id)).toEqual(['continue', 'commit', 'ship']);
    rowsAt();
    fireEvent.pointerDown(handles()[0]!, { button: 0, clientY: 10, pointerId: 1 });
    fireEvent.pointerUp(handles()[0]!, { clientY: 500, pointerId: 1 });
    expect(m.fake.callsOf('settings_set')).toHaveLength(1);
  });
});

describe('Workspaces', () => {
  it.each([
    { name: 'Default prefix', value: '', key: 'branch_prefix_default' },
    { name: 'Default action', value: 'merge', key: 'finish_mode' },
    { name: 'After a merge', value: '0', key: 'finish_cleanup_merge' },
    { name: 'After a pull request', value: '1', key: 'finish_cleanup_pr' },
    { name: 'Compare the working tree with', value: 'base', key: 'diff_scope' },
    { name: 'Default agent', value: 'codex', key: 'default_agent' },
  ])('$name writes $key', async ({ name, value, key }) => {
    await show('workspaces');
    fireEvent.change(select(name), { target: { value } });
    expect(stored()).toEqual([[key, value]]);
  });

  it('adds a prefix typed with its slash, refuses one with a slash inside, and removes one', async () => {
    await show('workspaces', { branch_prefixes: '["feat","fix"]', branch_prefix_default: 'feat' });
    const field = screen.getByRole('textbox', { name: 'New branch prefix' });
    fireEvent.change(field, { target: { value: 'hot/fix' } });
    expect(button('Add a prefix').disabled).toBe(true);
    fireEvent.change(field, { target: { value: ' hotfix/ ' } });
    fireEvent.submit(field);
    expect(stored()).toEqual([['branch_prefixes', '["feat","fix","hotfix"]']]);
    expect(field).toHaveProperty('value', '');
    fireEvent.click(button('Remove feat'));
    expect(stored()[1]).toEqual(['branch_prefixes', '["fix","hotfix"]']);
    expect(select('Default prefix').value).toBe('fix');
  });

  it('writes the Codex arguments at blur only, and only when they changed', async () => {
    await show('workspaces', { codex_args: '--sandbox x' });
    const field = screen.getByRole('textbox', { name: 'Codex arguments' });
    fireEvent.focus(field);
    fireEvent.blur(field);
    fireEvent.change(field, { target: { value: '--sandbox danger-full-access' } });
    expect(stored()).toEqual([]);
    fireEvent.blur(field);
    expect(stored()).toEqual([['codex_args', '--sandbox danger-full-access']]);
  });

  it('puts a failing worktree switch back and shows the error in its hint', async () => {
    m.fake.handle('worktree_hooks_set', () => {
      throw { kind: 'io', message: 'Permission denied: ~/.claude/settings.json' };
    });
    m.settings.setState({ worktreeHooks: { enabled: true, installed: true, command: '/opt/kestrin-hook worktree', file: '' } });
    await show('workspaces', { claude_worktree_hooks: '1' });
    expect(screen.getByText('/opt/kestrin-hook worktree')).toBeTruthy();
    fireEvent.click(check('Provision Claude Code worktrees with ws'));
    await act(flush);
    expect(check('Provision Claude Code worktrees with ws').checked).toBe(true);
    expect(screen.getByText('Permission denied: ~/.claude/settings.json')).toBeTruthy();
  });
});

describe('Apps', () => {
  const code = { name: 'Code', path: '/usr/share/applications/code.desktop' };
  const gedit = { name: 'Text Editor', path: '/usr/share/applications/org.gnome.gedit.desktop' };
  const zed = { name: 'Zed', path: '/usr/share/applications/dev.zed.Zed.desktop' };
  const sent = () => m.fake.callsOf('openers_set').map((c) => (c.openers as { name: string }[]).map((o) => o.name));

  beforeEach(() => {
    m.fake.handle('openers_set', ({ openers }) => openers);
    m.settings.setState({ openers: [code, gedit, zed], suggestions: [code, { name: 'Kate', path: '/usr/share/applications/org.kde.kate.desktop' }] });
  });

  it('makes an app the default, removes one and adds a suggestion not yet listed', async () => {
    await show('apps');
    expect(screen.getByText('default')).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: 'Make default' })[1]!);
    await act(flush);
    fireEvent.click(button('Remove Code'));
    await act(flush);
    await userEvent.click(button('Add an app'));
    expect(screen.getAllByRole('menuitem').map((i) => i.textContent)).toEqual(['Code', 'Kate', 'Other app…']);
    await userEvent.click(screen.getByRole('menuitem', { name: 'Kate' }));
    await act(flush);
    expect(sent()).toEqual([
      ['Zed', 'Code', 'Text Editor'],
      ['Zed', 'Text Editor'],
      ['Zed', 'Text Editor', 'Kate'],
    ]);
  });

  it('moves an app dragged by its handle', async () => {
    await show('apps');
    document.querySelectorAll<HTMLElement>('[data-opener]').forEach((row, i) => {
      row.getBoundingClientRect = () => ({ top: i * 40, bottom: i * 40 + 40 }) as DOMRect;
    });
    const handle = document.querySelectorAll<HTMLElement>('[data-drag-handle]')[0]!;
    fireEvent.pointerDown(handle, { button: 0, clientY: 10, pointerId: 1 });
    fireEvent.pointerMove(handle, { clientY: 100, pointerId: 1 });
    fireEvent.pointerUp(handle, { clientY: 100, pointerId: 1 });
    await act(flush);
    expect(sent()).toEqual([['Text Editor', 'Zed', 'Code']]);
  });
});

describe('Vantorel, Requirements and About', () => {
  const board = { tasks: [], milestones: [], loading: false, error: null, loadedAt: null };
  const signedIn = () =>
    m.board.setState({
      status: { url: 'https://vantorel.test/', registered: true, connected: true },
      account: { id: 1, name: 'Ada', email: 'ada@example.com', avatar: null },
      boards: { b: board },
    });

  it('a failing sign-out clears nothing and says why', async () => {
    m.fake.handle('vantorel_logout', () => {
      throw { kind: 'network', message: 'offline' };
    });
    signedIn();
    await show('vantorel');
    expect(screen.getByText('ada@example.com · https://vantorel.test/')).toBeTruthy();
    fireEvent.click(button('Sign out'));
    await act(flush);
    expect(m.board.getState().account?.name).toBe('Ada');
    expect(m.board.getState().boards).toEqual({ b: board });
    expect(m.toasts.useToastStore.getState().toasts.map((t) => [t.title, t.detail])).toEqual([['Cannot sign out', 'offline']]);
  });

  it('checks the tools when shown, marks found and missing, and checks again', async () => {
    m.fake.handle('prerequisites_check', () => [
      { id: 'codex', path: '/usr/bin/codex' },
      { id: 'git', path: '/usr/bin/git' },
      { id: 'gh', path: null },
    ]);
    await show('requirements');
    await act(flush);
    const row = (label: string) => screen.getByText(label).closest('.flex') as HTMLElement;
    expect(within(row('Claude Code or Codex')).getByText('found')).toBeTruthy();
    expect(within(row('Claude Code or Codex')).getByText('Codex /usr/bin/codex')).toBeTruthy();
    expect(within(row('jq or Python 3')).getByText('missing')).toBeTruthy();
    expect(within(row('Laravel Herd')).getByText('missing')).toBeTruthy();
    expect(within(row('GitHub CLI')).getByRole('button', { name: 'How to install' })).toBeTruthy();
    fireEvent.click(button('Check again'));
    await act(flush);
    expect(m.fake.callsOf('prerequisites_check')).toHaveLength(2);
  });

  it('shows the version, the workspace tool, the support folder, and reveals the log file', async () => {
    m.fake
      .handle('shell:app_version', () => '1.20.0')
      .handle('shell:support_dir', () => '~/data/Vantorel Tavrick')
      .handle('ws_version', () => ({ path: '/usr/local/bin/ws', version: '2.4.0' }))
      .handle('logs_path', () => '/home/u/.local/state/tavrick/tavrick.log')
      .handle('shell:reveal_item_in_dir', () => null);
    signedIn();
    await show('about');
    for (const text of ['1.20.0', '/usr/local/bin/ws', '2.4.0', '~/data/Vantorel Tavrick'])
      expect(screen.getByText(text)).toBeTruthy();
    fireEvent.click(button('Show in file manager'));
    await act(flush);
    expect(m.fake.callsOf('shell:reveal_item_in_dir')).toEqual([{ paths: ['/home/u/.local/state/tavrick/tavrick.log'] }]);
    fireEvent.click(check('Send crash reports'));
    expect(stored()).toEqual([['crash_reports', '0']]);
  });

  it('a failed ws_version shows not found with the descriptive hint; a failed log path a toast', async () => {
    m.fake
      .handle('shell:app_version', () => '1.20.0')
      .handle('shell:support_dir', () => '~/.local/share/Vantorel Tavrick')
      .handle('ws_version', () => {
        throw { kind: 'not_found' };
      })
      .handle('logs_path', () => {
        throw 'no log folder';
      });
    await show('about');
    expect(screen.getByText('not found')).toBeTruthy();
    expect(screen.getByText('Provisions the workspaces and the Claude Code worktrees')).toBeTruthy();
    expect(button('Terms of Service ↗').disabled).toBe(true);
    fireEvent.click(button('Show in file manager'));
    await act(flush);
    expect(m.toasts.useToastStore.getState().toasts.map((t) => t.title)).toEqual(['Cannot show the logs']);
  });

  it('outside the shell shows the version as dev', async () => {
    m.bridge.setTransport(null);
    await show('about');
    expect(screen.getByText('dev')).toBeTruthy();
  });
});

describe('texts', () => {
  it('name no macOS thing in any section', async () => {
    m.fake.handle('prerequisites_check', () => []);
    await show('general');
    const seen: string[] = [];
    for (const s of ['General', 'Notifications', 'Terminal', 'Quick texts', 'Workspaces', 'Apps', 'Vantorel', 'Requirements', 'About']) {
      fireEvent.click(button(s));
      await act(flush);
      const dialog = screen.getByRole('dialog');
      const labels = [...dialog.querySelectorAll('[aria-label]')].map((e) => e.getAttribute('aria-label'));
      seen.push(dialog.textContent ?? '', ...labels.map(String));
    }
    expect(seen.join('\n')).not.toMatch(/⌘|\bMac\b|macOS|\bDock\b|Finder|caffeinate|brew|xcode-select/);
  });
});
