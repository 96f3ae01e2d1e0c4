import { describe, expect, it } from 'vitest';
import { screenRatio } from './zoom';

describe('screenRatio', () => {
  // The three settings as the web view reports them: the window's width, the page's, the ratio;
  // the shell's zoom where it told one.
  it.each([
    ['no scale', 1, 1200, 1200, null, 1],
    ['text 1.5', 1, 1200, 800, null, 1.5],
    ['scale 2, text 1.25', 2, 1200, 960, null, 2.5],
    ['text 1.5, an odd width', 1, 1201, 801, null, 1.5],
    ['small text', 1, 1200, 1500, null, 0.8],
    ['not laid out yet', 2, 0, 0, null, 2],
    ['no ratio given', 0, 1200, 800, null, 1.5],
    ["the shell's zoom over the page's measure", 2, 1200, 1200, 1.25, 2.5],
    ['a zoom of 0 is no word', 1, 1200, 800, 0, 1.5],
  ])('%s: %d, %d over %d, zoom %s, gives %d', (_, devicePixelRatio, outerWidth, innerWidth, zoom, want) => {
    expect(screenRatio({ devicePixelRatio, outerWidth, innerWidth }, zoom)).toBe(want);
  });
});
