import { beforeEach, describe, expect, it } from 'vitest';
import { freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
beforeEach(async () => {
  m = await freshModules();
});

const signedIn = { url: 'https://vantorel.test', registered: true, connected: true };
const signedOut = { ...signedIn, connected: false };
const account = { id: 1, name: 'Ada', email: 'ada@example.com', avatar: null };

describe('sign-in', () => {
  it('waits for the outcome event after a started sign-in; a status clears the error', async () => {
    m.fake.handle('vantorel_login', () => null);
    m.board.setState({ loginError: { kind: 'offline', message: 'earlier' } });
    await m.board.getState().login();
    expect(m.board.getState()).toMatchObject({ loggingIn: true, loginError: null });
    m.board.getState().setStatus(signedIn);
    expect(m.board.getState()).toMatchObject({ loggingIn: false, loginError: null, status: signedIn });
  });

  it('shows why a sign-in could not start', async () => {
    m.fake.handle('vantorel_login', () => {
      throw { kind: 'invalid', message: 'port 7757 is busy' };
    });
    await m.board.getState().login();
    expect(m.board.getState()).toMatchObject({
      loggingIn: false,
      loginError: { kind: 'invalid', message: 'port 7757 is busy' },
    });
  });

  it('brings the button back at once on cancel, even when the command fails', async () => {
    let cancelled = false;
    m.fake.handle('vantorel_login_cancel', () => {
      cancelled = true;
      throw { kind: 'invalid', message: 'no sign-in in progress' };
    });
    m.board.setState({ loggingIn: true });
    const cancel = m.board.getState().cancelLogin();
    expect(m.board.getState().loggingIn).toBe(false);
    await expect(cancel).resolves.toBeUndefined();
    expect(cancelled).toBe(true);
  });

  it('forgets the account and the board caches on sign-out; a signed-out status forgets the account', async () => {
    m.fake.handle('vantorel_logout', () => null).handle('vantorel_me', () => account);
    m.board.getState().setStatus(signedIn);
    await m.board.getState().loadAccount();
    m.board.setState({ boards: { ZQ: {} as never }, details: { 'ZQ-T1': {} as never }, remoteProjects: [{}] });
    await m.board.getState().logout();
    expect(m.board.getState()).toMatchObject({ account: null, boards: {}, details: {}, remoteProjects: [] });
    await m.board.getState().loadAccount();
    m.board.getState().setStatus(signedOut);
    expect(m.board.getState().account).toBeNull();
  });

  it('keeps the status unknown with its error when it cannot be read, until a status arrives', async () => {
    m.fake.handle('vantorel_status', () => {
      throw { kind: 'db', message: 'keyring locked' };
    });
    await m.board.getState().loadStatus();
    expect(m.board.getState()).toMatchObject({ status: null, statusError: { kind: 'db', message: 'keyring locked' } });
    m.board.getState().setStatus(signedOut);
    expect(m.board.getState()).toMatchObject({ status: signedOut, statusError: null });
  });
});
