import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeTransport } from '../test/fake';
import { copyText, dialogOpen, emitEvent, openUrl, revealInFinder } from './shell';
import { inShell, setTransport } from './transport';

let fake: FakeTransport;
beforeEach(() => {
  fake = new FakeTransport();
});
afterEach(() => {
  setTransport(null);
  delete window.__TAVRICK__;
});

describe('inShell', () => {
  it('is true only where the shell installed its bridge object', () => {
    expect(inShell()).toBe(false);
    window.__TAVRICK__ = fake;
    expect(inShell()).toBe(true);
  });
});

describe('copyText', () => {
  it('goes through copy_text inside the shell', async () => {
    setTransport(fake.handle('copy_text', () => null));
    await copyText('/src/app');
    expect(fake.calls).toEqual([{ cmd: 'copy_text', args: { text: '/src/app' } }]);
  });

  it('uses the browser clipboard outside, and rejects when it refuses', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    await copyText('hello');
    expect(writeText).toHaveBeenCalledWith('hello');

    writeText.mockImplementation(() => Promise.reject(new Error('denied')));
    await expect(copyText('x')).rejects.toThrow('denied');
    vi.unstubAllGlobals();
  });
});

describe('shell operations', () => {
  it('send every key of the open dialog and the page event', async () => {
    setTransport(fake.handle('shell:dialog_open', () => '/home/me/src').handle('shell:emit', () => null));
    await expect(dialogOpen({ directory: true })).resolves.toBe('/home/me/src');
    await emitEvent('app-quit-requested', { restart: true });
    expect(fake.calls).toEqual([
      { cmd: 'shell:dialog_open', args: { directory: true, multiple: false, title: null, defaultPath: null, filters: [] } },
      { cmd: 'shell:emit', args: { event: 'app-quit-requested', payload: { restart: true } } },
    ]);
  });

  it('send the opener its application as null when absent and the revealed paths as a list', async () => {
    setTransport(fake.handle('shell:open_url', () => null).handle('shell:reveal_item_in_dir', () => null));
    await openUrl('https://example.com');
    await openUrl('mailto:me@example.com', 'org.gnome.Evolution.desktop');
    await revealInFinder('/src/a.txt');
    await revealInFinder(['/src/a.txt', '/src/b']);
    expect(fake.calls.map((c) => c.args)).toEqual([
      { url: 'https://example.com', with: null },
      { url: 'mailto:me@example.com', with: 'org.gnome.Evolution.desktop' },
      { paths: ['/src/a.txt'] },
      { paths: ['/src/a.txt', '/src/b'] },
    ]);
  });
});
