import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A fresh module per test: the list and its ids start over as on a page load.
let t: typeof import('./toasts');
beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  t = await import('./toasts');
});
afterEach(() => vi.useRealTimers());

const titles = () => t.useToastStore.getState().toasts.map((x) => x.title);

describe('toast life', () => {
  it('numbers toasts from 1 and keeps them newest last', () => {
    expect(t.toast('Saved')).toBe(1);
    expect(t.toastError('Cannot save', 'disk full')).toBe(2);
    expect(t.useToastStore.getState().toasts).toEqual([
      { id: 1, title: 'Saved', tone: 'info' },
      { id: 2, title: 'Cannot save', detail: 'disk full', tone: 'error' },
    ]);
  });

  it.each([
    { name: 'info without action', options: {}, goneAfter: 4000 },
    { name: 'info with an action', options: { action: { label: 'Undo', run: () => {} } }, goneAfter: 12000 },
    { name: 'error with sticky false', options: { tone: 'error' as const, sticky: false }, goneAfter: 4000 },
    { name: 'error', options: { tone: 'error' as const }, goneAfter: null },
    { name: 'info with sticky true', options: { sticky: true }, goneAfter: null },
  ])('$name', ({ options, goneAfter }) => {
    t.toast('Notice', undefined, options);
    if (goneAfter === null) {
      vi.advanceTimersByTime(60 * 60 * 1000);
      expect(titles()).toEqual(['Notice']);
      return;
    }
    vi.advanceTimersByTime(goneAfter - 1);
    expect(titles()).toEqual(['Notice']);
    vi.advanceTimersByTime(1);
    expect(titles()).toEqual([]);
  });

  it('runs each timer on its own from the moment its toast was added', () => {
    t.toast('first');
    vi.advanceTimersByTime(3000);
    t.toast('second');
    vi.advanceTimersByTime(1000);
    expect(titles()).toEqual(['second']);
    vi.advanceTimersByTime(3000);
    expect(titles()).toEqual([]);
  });
});

describe('dismissing', () => {
  it('removes the toast, and an unknown id leaves the same list in place', () => {
    const seen: string[][] = [];
    t.useToastStore.subscribe((s) => seen.push(s.toasts.map((x) => x.title)));
    const a = t.toastError('a');
    t.toastError('b');
    t.dismissToast(a);
    const before = t.useToastStore.getState().toasts;
    t.dismissToast(a);
    t.dismissToast(99);
    expect(t.useToastStore.getState().toasts).toBe(before);
    expect(seen).toEqual([['a'], ['a', 'b'], ['b']]);
  });

  it('pressing the action runs it and then dismisses the toast', () => {
    const run = vi.fn(() => expect(titles()).toEqual(['Closed tab']));
    const id = t.toast('Closed tab', undefined, { action: { label: 'Reopen', run } });
    t.runToastAction(id);
    expect(run).toHaveBeenCalledOnce();
    expect(titles()).toEqual([]);
  });
});

describe('errorToast', () => {
  it('keeps a huge message to a length the stack can draw', async () => {
    const message = `token endpoint answered 400 Bad Request: ${'x'.repeat(2_000_000)}`;
    await Promise.reject({ kind: 'unauthorized', message }).catch(t.errorToast('Vantorel login failed'));
    const [shown] = t.useToastStore.getState().toasts;
    expect(shown?.detail?.length).toBe(600);
    expect(shown?.detail?.startsWith('token endpoint answered 400 Bad Request: xxx')).toBe(true);
  });

  it.each([
    { error: { kind: 'not_connected' }, detail: 'not_connected' },
    { error: { kind: 'invalid', message: 'no merge in progress' }, detail: 'no merge in progress' },
    { error: 'unknown pty `4`', detail: 'unknown pty `4`' },
  ])('shows the detail $detail and stays', async ({ error, detail }) => {
    await Promise.reject(error).catch(t.errorToast('Push failed'));
    vi.advanceTimersByTime(60_000);
    expect(t.useToastStore.getState().toasts).toEqual([{ id: 1, title: 'Push failed', detail, tone: 'error' }]);
  });
});
