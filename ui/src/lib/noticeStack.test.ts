import { describe, expect, it } from 'vitest';
import { noticeReserve } from './noticeStack';

describe('noticeReserve', () => {
  it.each([
    // Nothing shown: the corner keeps nothing free.
    { height: 0, reserve: 0 },
    // One toast of 58 px: its height, the 16 px inset under it and one 8 px gap above it.
    { height: 58, reserve: 82 },
    // A fractional height rounds up, so a control never overlaps the card by a sliver.
    { height: 58.2, reserve: 83 },
    { height: 412, reserve: 436 },
  ])('a stack $height px high keeps $reserve px', ({ height, reserve }) => {
    expect(noticeReserve(height)).toBe(reserve);
  });
});
