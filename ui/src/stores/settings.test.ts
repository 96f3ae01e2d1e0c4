import { beforeEach, describe, expect, it } from 'vitest';
import type { CommandName, CommandResult } from '../bridge/commands';
import { flush, freshModules, heldAnswers } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
beforeEach(async () => {
  m = await freshModules();
});

const status = { enabled: true, installed: true, command: 'kestrin-hook', file: '/h/.claude/settings.json' };

function answerLoad(fail: string[] = []) {
  // Each answer of its command's declared type.
  const answers: { [K in CommandName]?: CommandResult<K> } = {
    settings_get_all: { app_theme: 'dark' },
    openers_list: [{ name: 'code', path: '/usr/share/applications/code.desktop' }],
    suggested_openers: [],
    startup_files_list: [{ path: '~/.zshrc', exists: true }],
    suggested_startup_files: [],
    hook_command: '/opt/tavrick/kestrin-hook',
    ws_command: '/usr/bin/ws',
    mcp_server_command: { command: '/opt/tavrick/tavrick', args: ['mcp'], env: {} },
    worktree_hooks_status: status,
  };
  for (const [cmd, value] of Object.entries(answers) as [CommandName, unknown][])
    m.fake.handle(cmd, () => {
      if (fail.includes(cmd)) throw { kind: 'db', message: `${cmd} broke` };
      return value as never; // checked against its command's type above
    });
}

describe('settings store', () => {
  it('loads with fallbacks for the companion commands', async () => {
    answerLoad(['hook_command', 'ws_command', 'mcp_server_command', 'worktree_hooks_status']);
    await m.settings.getState().load();
    const s = m.settings.getState();
    expect(s.loaded).toBe(true);
    expect(s.values).toEqual({ app_theme: 'dark' });
    expect([s.hookCommand, s.wsCommand, s.mcpServer, s.worktreeHooks]).toEqual(['kestrin-hook', 'ws', null, null]);
  });

  it('fails the whole load, changing nothing, when one of the lists fails', async () => {
    answerLoad(['startup_files_list']);
    await expect(m.settings.getState().load()).rejects.toEqual({ kind: 'db', message: 'startup_files_list broke' });
    expect(m.settings.getState().loaded).toBe(false);
    expect(m.settings.getState().values).toEqual({});
  });

  it('keeps a local write when settings_set fails', async () => {
    m.fake.handle('settings_set', () => {
      throw { kind: 'db', message: 'locked' };
    });
    await expect(m.settings.getState().set('notify_level', 'none')).rejects.toBeTruthy();
    expect(m.settings.getState().values.notify_level).toBe('none');
  });

  it('sends the same list again when an opener is already listed, and picks a desktop entry', async () => {
    const code = { name: 'code', path: '/usr/share/applications/code.desktop' };
    m.settings.setState({ openers: [code] });
    m.fake.handle('openers_set', ({ openers }) => openers);
    await m.settings.getState().addOpener({ ...code });
    m.fake.handle('shell:dialog_open', () => '/usr/share/applications/org.gnome.gedit.desktop');
    await expect(m.settings.getState().addOtherApp()).resolves.toEqual({
      name: 'org.gnome.gedit',
      path: '/usr/share/applications/org.gnome.gedit.desktop',
    });
    expect(m.fake.callsOf('openers_set')[0]).toEqual({ openers: [code] });
    expect(m.fake.callsOf('shell:dialog_open')[0]).toEqual({
      directory: false,
      multiple: false,
      title: 'Choose an application',
      defaultPath: '/usr/share/applications',
      filters: [{ name: 'Applications', extensions: ['desktop'] }],
    });
  });

  it.each([
    { name: 'an absent key', before: {}, error: { kind: 'invalid' }, after: {}, message: 'Could not update ~/.claude/settings.json' },
    { name: 'a stored key', before: { claude_worktree_hooks: '1' }, error: 'EACCES', after: { claude_worktree_hooks: '1' }, message: 'EACCES' },
  ])('rolls the worktree-hook toggle back over $name', async ({ before, error, after, message }) => {
    m.settings.setState({ values: before as Record<string, string> });
    m.fake.handle('worktree_hooks_set', () => {
      throw error;
    });
    await m.settings.getState().setWorktreeHooks(false);
    expect(m.settings.getState().values).toEqual(after);
    expect(m.settings.getState().worktreeHooksError).toBe(message);
    expect(m.toasts.useToastStore.getState().toasts).toEqual([]);
  });

  it('sends two quick edits of one list in order and shows the answer to the last', async () => {
    const code = { name: 'code', path: '/a/code.desktop' };
    const vim = { name: 'vim', path: '/a/vim.desktop' };
    const answers = heldAnswers(m.fake, 'openers_set');
    const first = m.settings.getState().addOpener(code);
    const second = m.settings.getState().addOpener(vim);
    await flush();
    expect(m.fake.callsOf('openers_set')).toEqual([{ openers: [code] }]);
    answers[0]!.resolve([code]);
    await first;
    await flush();
    expect(m.settings.getState().openers).toEqual([code, vim]);
    expect(m.fake.callsOf('openers_set').at(-1)).toEqual({ openers: [code, vim] });
    answers[1]!.resolve([code, vim]);
    await second;
    expect(m.settings.getState().openers).toEqual([code, vim]);
  });

  it('keeps a later toggle when an earlier one fails', async () => {
    let fail!: () => void;
    m.fake.handle('worktree_hooks_set', ({ enabled }) =>
      enabled ? status : new Promise((_, reject) => (fail = () => reject({ kind: 'invalid', message: 'no' }))),
    );
    const first = m.settings.getState().setWorktreeHooks(false);
    await m.settings.getState().setWorktreeHooks(true);
    fail();
    await first;
    expect(m.settings.getState().values.claude_worktree_hooks).toBe('1');
  });

  it('offers project scripts unless switched off, a failing list counting as empty', async () => {
    const { projectScripts } = await import('./settings');
    m.fake.handle('package_scripts', () => [{ name: 'dev', command: 'npm run dev' }]).handle('composer_scripts', () => {
      throw 'composer.json is broken';
    });
    await expect(projectScripts('/src/app')).resolves.toEqual({ package: [{ name: 'dev', command: 'npm run dev' }], composer: [] });
    m.settings.setState({ values: { package_scripts: '0' } });
    await expect(projectScripts('/src/app')).resolves.toEqual({ package: [], composer: [] });
    expect(m.fake.callsOf('package_scripts')).toHaveLength(1);
  });
  it('shows the section shown last for the run: the menu after Apps, About for updates, the last for an unknown id', async () => {
    answerLoad();
    m.fake.handle('update_check', () => null);
    const { wiringSteps } = await import('../app/pageWiring');
    const stopMenu = wiringSteps.menu.run();
    const handleMenu = (id: 'settings' | 'check-updates') => m.fake.emit('menu', id);
    const s = () => m.settings.getState();
    const steps: [string, () => void, string][] = [
      ['the menu at start', () => handleMenu('settings'), 'general'],
      ['a click on Apps', () => s().selectSection('apps'), 'apps'],
      ['closing', () => s().closeSheet(), 'apps'],
      ['the menu again', () => handleMenu('settings'), 'apps'],
      ['check-updates', () => handleMenu('check-updates'), 'about'],
      ['an unknown id', () => s().openSheet('nonsense'), 'about'],
      ['a known id', () => s().openSheet('terminal'), 'terminal'],
    ];
    for (const [what, act, shown] of steps) {
      act();
      expect(s().lastSection, what).toBe(shown);
    }
    stopMenu();
    s().closeSheet();
    expect([s().sheetOpen, s().sheetSection]).toEqual([false, null]);
    await flush();
    expect(m.fake.callsOf('settings_get_all')).toHaveLength(1);
  });

  it('stores quick texts with their keys in order', async () => {
    m.fake.handle('settings_set', () => null);
    await m.settings.getState().setQuickTexts([{ send: true, text: 't', label: 'L', id: 'a' }]);
    expect(m.fake.callsOf('settings_set')[0]).toEqual({ key: 'quick_texts', value: '[{"id":"a","label":"L","text":"t","send":true}]' });
  });
});
