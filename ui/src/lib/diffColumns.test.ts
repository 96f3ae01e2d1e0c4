import { describe, expect, it } from 'vitest';
import { diffColumns, FOLDED_WIDTH, overlayWidth, READABLE_DIFF } from './diffColumns';

const F = FOLDED_WIDTH;
const shown = (c: ReturnType<typeof diffColumns>) => [
  c.files.folded ? 'folded' : c.files.width,
  c.review.folded ? 'folded' : c.review.width,
  c.diff,
];

describe('diffColumns', () => {
  // Row widths as the panel has them: the window's page width less the sidebar (240), the main
  // column's padding (32) and the panel's borders (2). 1200 and 900 CSS px are the normal and the
  // minimum window at zoom 1; 800 and 600 the same windows at zoom 1.5.
  const wanted = { files: 240, review: 260 };
  it.each([
    ['normal window, zoom 1', 926, 'unified', [240, 260, 426]],
    ['normal window, zoom 1, split', 926, 'split', [240, 206, 480]],
    ['between: the review column narrows', 820, 'unified', [240, 220, 360]],
    ['the review column at its minimum, the file list narrows', 740, 'unified', [180, 200, 360]],
    ['minimum window, zoom 1: the review column folds', 626, 'unified', [238, 'folded', 360]],
    ['minimum window, zoom 1, split: both fold', 626, 'split', ['folded', 'folded', 626 - 2 * F]],
    ['normal window, zoom 1.5', 526, 'unified', ['folded', 'folded', 526 - 2 * F]],
    ['minimum window, zoom 1.5: the diff takes what is left', 326, 'unified', ['folded', 'folded', 326 - 2 * F]],
    ['wide: the stored widths stand', 1600, 'split', [240, 260, 1100]],
  ] as const)('%s (%d px, %s)', (_, width, mode, want) => {
    const c = diffColumns(width, wanted, mode);
    expect(shown(c)).toEqual(want);
    const least = Math.min(READABLE_DIFF[mode], width - 2 * F);
    expect(c.diff).toBeGreaterThanOrEqual(least);
  });

  it('keeps the widths at every width from 2000 down to 100 px: nothing wider than the row', () => {
    for (const mode of ['unified', 'split'] as const)
      for (let width = 2000; width >= 100; width--) {
        const c = diffColumns(width, { files: 560, review: 560 }, mode);
        expect(c.files.width + c.review.width + c.diff).toBe(width);
        expect(c.files.folded || c.files.width >= 160).toBe(true);
        expect(c.review.folded || c.review.width >= 200).toBe(true);
        if (!c.review.folded || !c.files.folded) expect(c.diff).toBeGreaterThanOrEqual(READABLE_DIFF[mode]);
      }
  });

  it('counts a row not measured yet as wide', () => {
    const c = diffColumns(0, wanted, 'unified');
    expect(shown(c)).toEqual([240, 260, Infinity]);
  });
});

describe('overlayWidth', () => {
  it.each([
    [626, 260, 260],
    [300, 260, 300 - 2 * F],
    [40, 260, 0],
    [0, 240, 240],
  ])('a %d px row opens a %d px column at %d px', (width, want, got) => {
    expect(overlayWidth(width, want)).toBe(got);
  });
});
