import { waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { MenuItemId } from '../bridge';
import { project, session, workspace } from '../test/fixtures';
import { menuLines } from '../test/menuLines';
import { deferred, flush, freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let wiring: typeof import('./pageWiring');
let closing: typeof import('../flows/closeTab');
let updater: typeof import('../stores/updater');
let contextMenu: typeof import('../stores/contextMenu');
let unwire: (() => void)[];

beforeEach(async () => {
  m = await freshModules();
  wiring = await import('./pageWiring');
  closing = await import('../flows/closeTab');
  updater = await import('../stores/updater');
  contextMenu = await import('../stores/contextMenu');
  unwire = [wiring.wiringSteps.keys.run(), wiring.wiringSteps.menu.run()];
  m.fake.handle('pty_kill', () => null).handle('sessions_delete', () => null).handle('notification_selected', () => null);
  m.projects.setState({
    projects: [project({ id: 1 })],
    workspaces: {
      1: [workspace({ id: 10, project_id: 1, agent_status: 'working' }), workspace({ id: 11, project_id: 1 })],
    },
  });
});

afterEach(() => unwire.forEach((undo) => undo()));

// A key pressed in `target`, which is placed in the page for the press when it is not there yet.
const press = (init: KeyboardEventInit, target: HTMLElement = document.body) => {
  const placed = !target.isConnected;
  if (placed) document.body.append(target);
  const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  if (placed) target.remove();
  return e;
};
const chooseMenuItem = async (id: MenuItemId) => {
  m.fake.emit('menu', id);
  await flush();
};

describe('page keys', () => {
  it('Ctrl+digit selects by physical key, Shift ignored; beyond the list, Ctrl+0 and the keypad the key passes', () => {
    const azerty = press({ code: 'Digit2', key: 'é', ctrlKey: true, shiftKey: true });
    expect(m.projects.getState().selectedId).toBe(11);
    expect(azerty.defaultPrevented).toBe(true);
    for (const [code, key] of [
      ['Digit3', '3'],
      ['Digit0', '0'],
      ['Numpad1', '1'],
    ] as const) {
      expect(press({ code, key, ctrlKey: true }).defaultPrevented).toBe(false);
      expect(m.projects.getState().selectedId).toBe(11);
    }
  });

  it('the alternate tab chords step once in the page, with a dialog open too; the menu keeps its own chord', async () => {
    m.sessions.useSessionsStore.setState({
      byWorkspace: { 10: [1, 2, 3].map((id) => session({ id, workspace_id: 10, kind: 'shell' })) },
      activeByWorkspace: { 10: 1 },
    });
    m.projects.getState().select(10);
    const active = () => m.sessions.useSessionsStore.getState().activeByWorkspace[10];
    expect(press({ code: 'PageDown', key: 'PageDown', ctrlKey: true }).defaultPrevented).toBe(false);
    await flush();
    expect(active()).toBe(1);
    const dialog = document.createElement('div');
    dialog.setAttribute('role', 'dialog');
    dialog.dataset.state = 'open';
    document.body.append(dialog);
    expect(press({ code: 'BracketRight', key: '}', ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(true);
    dialog.remove();
    await flush();
    expect(active()).toBe(2);
    press({ code: 'BracketLeft', key: '{', ctrlKey: true, shiftKey: true });
    press({ code: 'BracketLeft', key: '{', ctrlKey: true, shiftKey: true });
    await flush();
    expect(active()).toBe(3);
  });

  it('backslash focuses the filter, but not from a text field or with a dialog open', () => {
    const before = m.projects.getState().filterFocusSeq;
    press({ code: 'Backslash', key: '\\' }, document.createElement('textarea'));
    expect(m.projects.getState().filterFocusSeq).toBe(before);
    const dialog = document.createElement('div');
    dialog.setAttribute('role', 'dialog');
    dialog.dataset.state = 'open';
    document.body.append(dialog);
    press({ code: 'Backslash', key: '\\' });
    expect(m.projects.getState().filterFocusSeq).toBe(before);
    dialog.remove();
    expect(press({ code: 'Backslash', key: '\\' }).defaultPrevented).toBe(true);
    expect(m.projects.getState().filterFocusSeq).toBe(before + 1);
  });

  // As each layout types them in WebKitGTK: AltGr comes as a key of its own ("AltGraph") and sets
  // neither altKey nor the AltGraph state on the key pressed with it.
  it.each([
    ['German AltGr+ß', 'Minus', '\\', true, true],
    ['French AltGr+8', 'Digit8', '\\', true, true],
    ['Dvorak \\', 'Backslash', '\\', false, true],
    ['German #, at the US backslash', 'Backslash', '#', false, false],
    ['German AltGr+#', 'Backslash', '’', true, false],
  ])('the filter’s \\ is the character, whichever keys type it: %s', (_, code, key, altGr, focuses) => {
    const before = m.projects.getState().filterFocusSeq;
    if (altGr) press({ code: 'Unidentified', key: 'AltGraph' });
    press({ code, key });
    if (altGr) document.body.dispatchEvent(new KeyboardEvent('keyup', { bubbles: true, code: 'Unidentified', key: 'AltGraph' }));
    expect(m.projects.getState().filterFocusSeq).toBe(before + (focuses ? 1 : 0));
  });

  it('AltGr with Ctrl and a digit selects no workspace', () => {
    press({ code: 'Unidentified', key: 'AltGraph' });
    expect(press({ code: 'Digit2', key: '2', ctrlKey: true }).defaultPrevented).toBe(false);
    expect(m.projects.getState().selectedId).not.toBe(11);
  });
});

describe('closing a tab', () => {
  const seed = () =>
    m.sessions.useSessionsStore.setState({
      byWorkspace: {
        10: [
          session({ id: 1, workspace_id: 10, kind: 'agent' }),
          session({ id: 2, workspace_id: 10, kind: 'command' }),
          session({ id: 3, workspace_id: 10, kind: 'shell' }),
          session({ id: 4, workspace_id: 10, kind: 'notepad', notepad_id: 5 }),
        ],
      },
    });

  it('names why a tab is busy', async () => {
    seed();
    // What closing the tab asks first, answered with Cancel; null when it closes at once.
    const asks = async (id: number) => {
      const closed = closing.closeTab(id);
      await flush();
      const message = m.confirm.getState().request?.message ?? null;
      if (message !== null) m.confirm.getState().answer(false);
      await closed;
      return message;
    };
    m.fake.handle('pty_busy', () => true);
    expect(await asks(1)).toBe('The agent is still working. Close it anyway?');
    expect(await asks(2)).toBe('The command is still running. Close it anyway?');
    expect(await asks(3)).toBe('A process is still running in this shell. Close it anyway?');
    m.fake.handle('pty_busy', () => Promise.reject('gone'));
    expect(await asks(3)).toBeNull();
    expect(await asks(4)).toBeNull();
    m.sessions.useSessionsStore.setState({ exited: { 2: 0 } });
    expect(await asks(2)).toBeNull();
    expect(m.sessions.useSessionsStore.getState().byWorkspace[10]!.map((r) => r.id)).toEqual([1]);
  });

  it('asks first, and Cancel leaves the tab and its attention items', async () => {
    seed();
    m.attention.setState({ items: [{ id: 9, session_id: 2 } as never] });
    const closing2 = closing.closeTab(2);
    await flush();
    expect(m.confirm.getState().request?.message).toBe('The command is still running. Close it anyway?');
    m.confirm.getState().answer(false);
    await closing2;
    expect(m.fake.callsOf('pty_kill')).toEqual([]);
    expect(m.attention.getState().items).toHaveLength(1);
    const again = closing.closeTab(2);
    await flush();
    m.confirm.getState().answer(true);
    await again;
    expect(m.sessions.useSessionsStore.getState().byWorkspace[10]!.map((r) => r.id)).toEqual([1, 3, 4]);
    expect(m.attention.getState().items).toEqual([]);
  });

  it('the session menu offers moves by position and Restart only after the exit', () => {
    seed();
    const labels = (id: number) => {
      closing.openSessionMenu(id, 'T');
      return menuLines(contextMenu.useContextMenu.getState().entries ?? []).filter((l) => l !== '---');
    };
    expect(labels(1)).toEqual(['Rename session…', 'Pin session', '(Move left)', 'Move right', 'Close T']);
    m.sessions.useSessionsStore.setState({ exited: { 4: 0, 3: 1 } });
    expect(labels(4)).toEqual(['Rename notepad…', 'Pin session', 'Move left', '(Move right)', 'Close T', 'Delete notepad…']);
    expect(labels(3)).toContain('Restart T');
  });
});

describe('menu and session in view', () => {
  it('close-tab on the home page does nothing; new-shell-tab on a project page opens in the main checkout', async () => {
    m.projects.setState((s) => ({
      workspaces: { 1: [...s.workspaces[1]!, workspace({ id: 12, project_id: 1, is_main: true, path: '/src/app' })] },
    }));
    m.fake.handle('sessions_create', ({ session: s }) => session({ ...s, id: 77 }));
    await chooseMenuItem('close-tab');
    m.projects.getState().showProject(1);
    await chooseMenuItem('new-shell-tab');
    await waitFor(() =>
      expect(m.fake.callsOf('sessions_create').map((c) => c.session)).toMatchObject([{ workspace_id: 12, kind: 'shell', cwd: '/src/app' }]),
    );
    expect(m.projects.getState()).toMatchObject({ view: 'workspace', selectedId: 12 });
  });

  it('sends the tab in view only when it changes', () => {
    m.sessions.useSessionsStore.setState({ byWorkspace: { 10: [session({ id: 1 }), session({ id: 2 })] } });
    const stop = wiring.wiringSteps.sessionInView.run();
    m.projects.getState().select(10);
    m.sessions.useSessionsStore.getState().activate(1);
    m.sessions.useSessionsStore.getState().activate(2);
    m.sessions.useSessionsStore.getState().activate(2);
    window.dispatchEvent(new Event('focus'));
    m.sessions.useSessionsStore.getState().showOverview(10);
    stop();
    expect(m.fake.callsOf('notification_selected').map((c) => c.sessionId)).toEqual([null, 1, 2, null]);
  });
});

describe('updater guards', () => {
  it('ignores events while downloading and checks while checking; installed means ready', async () => {
    const info = { version: '2.0.0', current_version: '1.20.0', notes: null, date: null, installed: false };
    const check = deferred<typeof info | null>();
    m.fake.handle('update_check', () => check.promise);
    const store = updater.useUpdaterStore;
    const checking = store.getState().check();
    void store.getState().check();
    expect(m.fake.callsOf('update_check')).toHaveLength(1);
    check.resolve(info);
    await checking;
    expect(updater.updateButtonLabel(store.getState())).toBe('Update to 2.0.0');
    m.fake.handle('update_install', () => new Promise(() => {}));
    void store.getState().install();
    store.getState().found({ ...info, version: '3.0.0' });
    store.getState().setProgress({ downloaded: 50, total: 200 });
    expect(updater.updateButtonLabel(store.getState())).toBe('Downloading 25 %');
    store.setState({ phase: 'idle', available: null });
    store.getState().found({ ...info, installed: true });
    expect(updater.updateButtonLabel(store.getState())).toBe('Restart to update');
  });
});
