import { describe, expect, it } from 'vitest';
import { boundedText } from './boundedText';

describe('boundedText', () => {
  it.each<{ name: string; text: string; limit: number; want: string }>([
    { name: 'short text unchanged', text: 'disk full', limit: 10, want: 'disk full' },
    { name: 'text of the limit unchanged', text: 'x'.repeat(10), limit: 10, want: 'x'.repeat(10) },
    { name: 'longer text cut to the limit', text: 'x'.repeat(11), limit: 10, want: `${'x'.repeat(9)}…` },
    { name: 'a character of two units before the cut kept', text: `${'x'.repeat(7)}😀yyy`, limit: 10, want: `${'x'.repeat(7)}😀…` },
    { name: 'a character of two units at the cut left out', text: `${'x'.repeat(8)}😀yyy`, limit: 10, want: `${'x'.repeat(8)}…` },
  ])('$name', ({ text, limit, want }) => {
    expect(boundedText(text, limit)).toBe(want);
  });

  it('cuts megabytes to the default limit', () => {
    expect(boundedText('x'.repeat(20_000_000)).length).toBe(600);
  });
});
