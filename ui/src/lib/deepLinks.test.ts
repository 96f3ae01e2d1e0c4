import { describe, expect, it } from 'vitest';
import { deepLinkTarget, parseDeepLink } from './deepLinks';

describe('deep links', () => {
  it.each([
    ['kestrin://open/zq-t12', { ref: 'ZQ-T12', kind: 'task', run: false, tab: null }],
    ['kestrin:open/ZQ-M3', { ref: 'ZQ-M3', kind: 'milestone', run: false, tab: null }],
    ['kestrin://open/ZQ-T12?tab=agent', { ref: 'ZQ-T12', kind: 'task', run: false, tab: { kind: 'agent' } }],
    ['kestrin://open/ZQ-T12?tab=shell', { ref: 'ZQ-T12', kind: 'task', run: false, tab: { kind: 'shell' } }],
    ['kestrin://open/ZQ-T12?tab=dev%20server', { ref: 'ZQ-T12', kind: 'task', run: false, tab: { kind: 'command', name: 'dev server' } }],
    ['kestrin://run/ZQ-T12?cmd=test', { ref: 'ZQ-T12', kind: 'task', run: true, tab: { kind: 'command', name: 'test' } }],
    ['kestrin:run/ZQ-T12?cmd=test', { ref: 'ZQ-T12', kind: 'task', run: true, tab: { kind: 'command', name: 'test' } }],
    ['kestrin://run/ZQ-T12', null],
    ['kestrin://run/ZQ-T12?cmd=', null],
    ['kestrin://open/ZQT12', null],
    ['kestrin://open/ABCDEF-T1', null],
    ['kestrin://open', null],
    ['kestrin://delete/ZQ-T12', null],
  ])('%s', (url, want) => {
    const action = parseDeepLink(url);
    expect(action).not.toBeNull();
    expect(deepLinkTarget(action!)).toEqual(want);
  });

  it.each(['https://open/ZQ-T12', 'file:///home/ada/web', 'not a url', 'kestrin:'])('%s is no action', (url) => {
    expect(parseDeepLink(url)).toBeNull();
  });

  it('parses the sign-in callback, which opens nothing', () => {
    const action = parseDeepLink('kestrin://oauth/callback?code=abc&state=x');
    expect(action).toEqual({ action: 'oauth', ref: 'callback', params: { code: 'abc', state: 'x' } });
    expect(deepLinkTarget(action!)).toBeNull();
  });
});
