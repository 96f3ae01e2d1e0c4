import { useCallback, useEffect, useState, type RefObject } from 'react';
import { usePanelWidth } from '../../../components/usePanelWidth';
import { diffColumns, overlayWidth, type DiffMode, type DiffSide } from '../../../lib/diffColumns';
import type { Panel } from '../../../lib/widths';
import { useScrollViewport } from './useScrollViewport';

// The diff panel's side columns in the row `row`: each one's share of the width as the row and the
// view mode leave it, and which folded one is open over the diff. A column that unfolds is no
// longer open; `close` folds the open one.
export function useDiffColumns(row: RefObject<HTMLElement | null>, mode: DiffMode) {
  const files = usePanelWidth('diff-files');
  const review = usePanelWidth('diff-review');
  const [{ width }] = useScrollViewport(row);
  const fit = diffColumns(width, { files: files[0], review: review[0] }, mode);
  const [opened, setOpened] = useState<DiffSide | null>(null);
  const open = opened !== null && fit[opened].folded ? opened : null;
  useEffect(() => {
    if (opened !== null && !open) setOpened(null);
  }, [opened, open]);
  const close = useCallback(() => setOpened(null), []);
  const column = (side: DiffSide, panel: Panel, [wanted, preview, commit]: ReturnType<typeof usePanelWidth>) => ({
    panel,
    fit: fit[side],
    overlay: overlayWidth(width, wanted),
    open: open === side,
    onOpen: () => setOpened(side),
    onClose: close,
    preview,
    commit,
  });
  return { files: column('files', 'diff-files', files), review: column('review', 'diff-review', review), open, close };
}
