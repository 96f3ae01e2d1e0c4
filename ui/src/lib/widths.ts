// The resizable side panels: each width lives in a settings key, clamped to its bounds.

import type { SettingsMap } from '../bridge';

export type Panel = 'sidebar' | 'diff-files' | 'diff-review';

export const panelWidths: Record<Panel, { key: string; fallback: number; min: number; max: number }> = {
  sidebar: { key: 'sidebar_width', fallback: 240, min: 180, max: 480 },
  'diff-files': { key: 'diff_files_width', fallback: 240, min: 160, max: 560 },
  'diff-review': { key: 'diff_review_width', fallback: 260, min: 200, max: 560 },
};

export function clampWidth(panel: Panel, width: number): number {
  const { min, max } = panelWidths[panel];
  return Math.min(max, Math.max(min, Math.round(width)));
}

export function storedWidth(values: SettingsMap, panel: Panel): number {
  const { key, fallback } = panelWidths[panel];
  const text = values[key];
  const n = text === undefined || text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(n) && n > 0 ? clampWidth(panel, n) : fallback;
}
