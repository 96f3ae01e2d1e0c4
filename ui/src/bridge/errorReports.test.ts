import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeTransport } from '../test/fake';
import { setTransport } from './transport';

let fake: FakeTransport;
let reports: typeof import('./errorReports');
beforeEach(async () => {
  vi.resetModules();
  fake = new FakeTransport().handle('report_frontend_error', () => null);
  // The module is fresh, the transport module too: install the fake on that copy.
  (await import('./transport')).setTransport(fake);
  reports = await import('./errorReports');
});
afterEach(() => setTransport(null));

function throwUncaught(error: unknown, message = 'Script error.') {
  window.dispatchEvent(new ErrorEvent('error', { error, message }));
}

function rejectUnhandled(reason: unknown) {
  const event = new Event('unhandledrejection') as Event & { reason: unknown };
  event.reason = reason;
  window.dispatchEvent(event);
}

describe('what a report says', () => {
  it.each([
    { value: 'plain text', message: 'plain text' },
    { value: { kind: 'db' }, message: '{"kind":"db"}' },
    { value: 12, message: '12' },
    { value: undefined, message: 'undefined' },
    { value: 10n, message: '10' },
  ])('$message', ({ value, message }) => {
    const uninstall = reports.installErrorReports();
    rejectUnhandled(value);
    uninstall();
    expect(fake.callsOf('report_frontend_error')).toEqual([{ message, stack: null }]);
  });

  it('gives an error its name, message and stack', () => {
    const uninstall = reports.installErrorReports();
    const error = new TypeError('x is not a function');
    throwUncaught(error);
    uninstall();
    expect(fake.callsOf('report_frontend_error')).toEqual([{ message: 'TypeError: x is not a function', stack: error.stack }]);
  });
});

describe('installErrorReports', () => {
  it('reports uncaught errors and rejections, each message once', async () => {
    const uninstall = reports.installErrorReports();
    const error = new RangeError('too far');
    for (let i = 0; i < 100; i++) throwUncaught(error);
    throwUncaught(null, 'only a message');
    rejectUnhandled('lost promise');
    uninstall();
    rejectUnhandled('after uninstall');

    expect(fake.callsOf('report_frontend_error')).toEqual([
      { message: 'RangeError: too far', stack: error.stack },
      { message: 'only a message', stack: null },
      { message: 'lost promise', stack: null },
    ]);
  });

  it('stops after 20 distinct messages, and a second install adds no listeners', () => {
    reports.installErrorReports();
    reports.installErrorReports();
    for (let i = 0; i < 30; i++) rejectUnhandled(`error ${i}`);
    const sent = fake.callsOf('report_frontend_error').map((a) => a.message);
    expect(sent).toEqual(Array.from({ length: 20 }, (_, i) => `error ${i}`));
  });

  it('ignores a failed report', async () => {
    fake.handle('report_frontend_error', () => Promise.reject('log unavailable'));
    reports.installErrorReports();
    rejectUnhandled('x');
    await Promise.resolve();
    expect(fake.callsOf('report_frontend_error')).toHaveLength(1);
  });
});
