import { act, cleanup } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { deferred, flush, freshModules, startupAnswers, type Deferred } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let status: Deferred<unknown>;
let root: HTMLElement;
let seen: string[];
let observer: MutationObserver;

const signedIn = { url: 'https://vantorel.test', registered: true, connected: true };
const signedOut = { ...signedIn, connected: false };

// The screen the root holds, each time its DOM changes.
function screenOf(el: HTMLElement): string {
  if (el.querySelector('[data-page]')) return 'layout';
  if (el.textContent?.includes('Sign in with Vantorel')) return 'sign-in';
  if (el.textContent?.includes('Cannot read the account status')) return 'status-error';
  return el.childElementCount > 0 ? 'empty' : 'nothing';
}

beforeEach(async () => {
  m = await freshModules();
  status = deferred();
  startupAnswers(m.fake, () => status.promise, () => ({ width: 1400, height: 900 }));
  root = document.createElement('div');
  document.body.appendChild(root);
  seen = [];
  observer = new MutationObserver(() => {
    const screen = screenOf(root);
    if (seen.at(-1) !== screen) seen.push(screen);
  });
  observer.observe(root, { childList: true, subtree: true, characterData: true });
});
afterEach(() => {
  observer.disconnect();
  cleanup();
  root.remove();
  m.bridge.setTransport(null);
});

// The page's entry: its modules evaluated, then the root mounted once the gate can be drawn.
async function start(answer: (d: Deferred<unknown>) => void) {
  const { mountApp } = await import('./mount');
  expect(m.fake.callsOf('vantorel_status')).toHaveLength(1);
  const mounted = mountApp(root);
  await act(flush);
  expect(root.childElementCount).toBe(0);
  answer(status);
  await act(() => mounted);
  await act(flush);
  await act(flush);
}

describe('the first render', () => {
  it.each([
    ['signed out', (d: Deferred<unknown>) => d.resolve(signedOut), 'sign-in'],
    ['signed in', (d: Deferred<unknown>) => d.resolve(signedIn), 'layout'],
    ['unreadable', (d: Deferred<unknown>) => d.reject({ kind: 'db', message: 'the keyring is locked' }), 'status-error'],
  ])('is the gate’s own screen when the status is %s, asked before the root renders', async (_, answer, screen) => {
    await start(answer);
    expect(seen).toEqual([screen]);
    expect(m.fake.callsOf('vantorel_status')).toHaveLength(1);
  });

  it('goes from the sign-in screen straight to the layout once the prefetch has brought its chunk', async () => {
    await start((d) => d.resolve(signedOut));
    await (await import('./layers')).loadSignedIn();
    await act(() => m.fake.emit('vantorel-status', signedIn));
    await act(flush);
    expect(seen).toEqual(['sign-in', 'layout']);
  });

  it('takes a status event sent after the answer and before the root mounted', async () => {
    const { mountApp } = await import('./mount');
    status.resolve(signedOut);
    await flush();
    m.fake.emit('vantorel-status', signedIn);
    await act(() => mountApp(root));
    await act(flush);
    expect(seen).toEqual(['layout']);
  });
});
