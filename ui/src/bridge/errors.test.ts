import { describe, expect, it } from 'vitest';
import { errorDetail, errorSentence, toAppError } from './errors';

describe('toAppError', () => {
  it('keeps a value with a kind as it is', () => {
    const fromCore = { kind: 'db', message: 'UNIQUE constraint failed: projects.path' };
    expect(toAppError(fromCore)).toBe(fromCore);
    const signedOut = { kind: 'not_connected' };
    expect(toAppError(signedOut)).toBe(signedOut);
  });

  it.each([
    { thrown: new TypeError('x is undefined'), expected: { kind: 'invalid', message: 'x is undefined' } },
    { thrown: 'unknown pty `3`', expected: { kind: 'invalid', message: 'unknown pty `3`' } },
    { thrown: { message: 'plain object' }, expected: { kind: 'invalid', message: 'plain object' } },
    { thrown: { code: 7 }, expected: { kind: 'invalid', message: '{"code":7}' } },
    { thrown: 42, expected: { kind: 'invalid', message: '42' } },
    { thrown: null, expected: { kind: 'invalid', message: 'null' } },
    { thrown: undefined, expected: { kind: 'invalid', message: 'undefined' } },
  ])('turns $thrown into kind invalid', ({ thrown, expected }) => {
    expect(toAppError(thrown)).toEqual(expected);
  });
});

describe("what counts as the core's error value", () => {
  it.each([
    [{ kind: 'invalid', message: 'm' }, true],
    [{ kind: 'not_connected' }, true],
    [null, false],
    ['kind', false],
    [{ message: 'no kind' }, false],
  ])('%j kept: %s', (value, kept) => {
    expect(toAppError(value) === value).toBe(kept);
  });
});

describe('errorDetail', () => {
  it.each([
    { error: { kind: 'ws_failed', message: 'branch exists' }, detail: 'branch exists' },
    { error: { kind: 'not_connected' }, detail: 'not_connected' },
    { error: { kind: 'invalid', message: '' }, detail: 'invalid' },
    { error: 'the program is not reading its input', detail: 'the program is not reading its input' },
    { error: new Error('boom'), detail: 'boom' },
    { error: new Error(''), detail: 'Error' },
    { error: { weird: true }, detail: '{"weird":true}' },
  ])('$detail', ({ error, detail }) => {
    expect(errorDetail(error)).toBe(detail);
  });

  it('never shows a raw object for a cyclic value', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(errorDetail(cyclic)).toBe('[object Object]');
  });
});

describe('errorSentence', () => {
  it.each([
    { error: { kind: 'not_connected' }, sentence: 'Vantorel is not connected in Tavrick.' },
    { error: { kind: 'not_connected', message: '' }, sentence: 'Vantorel is not connected in Tavrick.' },
    // A message always wins; a kind without a sentence keeps the detail text.
    { error: { kind: 'offline', message: 'Could not resolve host' }, sentence: 'Could not resolve host' },
    { error: { kind: 'server' }, sentence: 'server' },
    { error: 'plain text', sentence: 'plain text' },
  ])('$sentence', ({ error, sentence }) => {
    expect(errorSentence(error)).toBe(sentence);
  });
});
