import { useEffect, useState } from 'react';
import { clampWidth, panelWidths, storedWidth, type Panel } from '../lib/widths';
import { useSettingsStore } from '../stores/settings';

// A panel's width: previewed locally while dragging, stored only when committed and changed.
export function usePanelWidth(panel: Panel): [number, (w: number) => void, (w: number) => void] {
  const stored = useSettingsStore((s) => storedWidth(s.values, panel));
  const [width, setWidth] = useState(stored);
  useEffect(() => setWidth(stored), [stored]);
  const preview = (w: number) => setWidth(clampWidth(panel, w));
  const commit = (w: number) => {
    const next = clampWidth(panel, w);
    setWidth(next);
    if (next !== stored) useSettingsStore.getState().set(panelWidths[panel].key, String(next)).catch(() => {});
  };
  return [width, preview, commit];
}
