// How the diff panel shares its width between the file list, the diff and the review column. The
// side columns keep the widths the user gave them while the diff keeps a readable width; past that
// they give way, the review column first: narrower down to their minimums, then folded to a strip
// that opens the column over the diff.

import { panelWidths } from './widths';

export type DiffMode = 'unified' | 'split';
export type DiffSide = 'files' | 'review';

// A folded column's strip, wide enough for its button's upright label.
export const FOLDED_WIDTH = 28;

// What the diff needs for about forty characters of code beside its line numbers; the split view
// needs that twice over, less one column of numbers.
export const READABLE_DIFF: Record<DiffMode, number> = { unified: 360, split: 480 };

export interface ColumnFit {
  width: number; // the width it takes in the row: its own, or the strip's when folded
  folded: boolean;
}

export interface DiffColumns {
  files: ColumnFit;
  review: ColumnFit;
  diff: number;
}

const filesMin = panelWidths['diff-files'].min;
const reviewMin = panelWidths['diff-review'].min;
const folded: ColumnFit = { width: FOLDED_WIDTH, folded: true };
const open = (width: number): ColumnFit => ({ width, folded: false });

// `width` is the row's; an unmeasured row (0, or not a finite number) counts as wide enough.
export function diffColumns(width: number, wanted: { files: number; review: number }, mode: DiffMode): DiffColumns {
  const fit = (files: ColumnFit, review: ColumnFit): DiffColumns => ({ files, review, diff: width - files.width - review.width });
  if (!Number.isFinite(width) || width <= 0)
    return { files: open(wanted.files), review: open(wanted.review), diff: Infinity };
  const room = width - READABLE_DIFF[mode];
  const { files, review } = wanted;
  if (files + review <= room) return fit(open(files), open(review));
  if (files + reviewMin <= room) return fit(open(files), open(room - files));
  if (filesMin + reviewMin <= room) return fit(open(room - reviewMin), open(reviewMin));
  const beside = room - FOLDED_WIDTH;
  if (filesMin <= beside) return fit(open(Math.min(files, beside)), folded);
  return fit(folded, folded);
}

// The width of a folded column opened over the diff: its own, as far as the row holds it beside
// the strips.
export function overlayWidth(width: number, wanted: number): number {
  if (!Number.isFinite(width) || width <= 0) return wanted;
  return Math.max(0, Math.min(wanted, width - 2 * FOLDED_WIDTH));
}
