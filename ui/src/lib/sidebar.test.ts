import { describe, expect, it } from 'vitest';
import type { AttentionItem } from '../bridge/types';
import { attentionItem, project, session, workspace } from '../test/fixtures';
import { sidebarWorkspaces, visibleWorkspaces } from '../stores/projectsSelectors';
import { collapsedProjects, toggleCollapsedProject } from './settings';
import { hiddenCount, nearSections, pinnedTabs, rowHint, rowsHeight, waitingItems } from './sidebar';

describe('collapse sets', () => {
  it.each([
    { text: '3,,x,-2,7', set: [3, 7], toggle: 3, stored: '7' },
    { text: undefined, set: [], toggle: 5, stored: '5' },
    { text: '1.5, 4 ,0,9007199254740993', set: [4], toggle: 8, stored: '4,8' },
  ])('$text', ({ text, set, toggle, stored }) => {
    const values: Record<string, string> = text === undefined ? {} : { sidebar_collapsed_projects: text };
    expect([...collapsedProjects(values)]).toEqual(set);
    expect(toggleCollapsedProject(values, toggle)).toBe(stored);
  });
});

describe('rows and hints', () => {
  const a = project({ id: 1, name: 'shop' });
  const b = project({ id: 2, name: 'blog' });
  const ws = {
    1: [workspace({ id: 10, project_id: 1, is_main: true, branch: 'main' }), workspace({ id: 11, project_id: 1, task_ref: 'ZQ-T12' })],
    2: [workspace({ id: 20, project_id: 2, is_main: true, branch: 'main' }), workspace({ id: 21, project_id: 2, branch: 'fix/y' })],
  };
  const state = (over: object) => ({
    projects: [a, b],
    workspaces: ws,
    selectedId: null,
    view: 'home' as const,
    projectPageId: null,
    settingsProjectId: null,
    filter: '',
    ...over,
  });
  it.each([
    { name: 'all shown', over: {}, collapsed: [], rows: [10, 11, 20, 21] },
    { name: 'collapsed, nothing selected', over: {}, collapsed: [1], rows: [20, 21] },
    { name: 'collapsed keeps its selected row', over: { selectedId: 11, view: 'workspace' }, collapsed: [1], rows: [11, 20, 21] },
    { name: 'collapsed, selected elsewhere', over: { selectedId: 21, view: 'workspace' }, collapsed: [1], rows: [20, 21] },
    { name: 'filter by task reference', over: { filter: ' zq-t1 ' }, collapsed: [], rows: [11] },
    { name: 'filtering ignores collapse', over: { filter: 'shop' }, collapsed: [1], rows: [10, 11] },
  ])('$name', ({ over, collapsed, rows }) => {
    const s = state(over);
    const shown = sidebarWorkspaces(s, new Set(collapsed));
    expect(shown.map((w) => w.id)).toEqual(rows);
    expect(shown.map((_, i) => rowHint(i))).toEqual(rows.map((_, i) => `Ctrl+${i + 1}`));
  });

  it('hints stop after the ninth row', () => {
    expect([rowHint(8), rowHint(9)]).toEqual(['Ctrl+9', '']);
  });

  it('counts hidden workspaces, the main checkout only with tabs', () => {
    const all = ws[1];
    const shown = visibleWorkspaces(state({}), a, new Set([1]));
    expect(hiddenCount(all, shown, () => 0)).toBe(1);
    expect(hiddenCount(all, shown, (id) => (id === 10 ? 2 : 0))).toBe(2);
  });
});

describe('short sections', () => {
  const item = (id: number, session_id: number, kind: AttentionItem['kind']) => attentionItem({ id, session_id, kind });

  it('keeps one item per session, the most urgent, the newest among equals', () => {
    const items = [item(1, 100, 'done'), item(2, 100, 'permission'), item(3, 101, 'done'), item(4, 101, 'done'), item(5, 100, 'question')];
    expect(waitingItems(items).map((i) => i.id)).toEqual([2, 3]);
  });

  it('lists starred tabs of live workspaces in order', () => {
    const byWorkspace = {
      10: [session({ id: 1, starred: true }), session({ id: 2 })],
      11: [session({ id: 3, starred: true })],
      12: [session({ id: 4, starred: true }), session({ id: 5, starred: true })],
    };
    const workspaces = [{ id: 12, stale: false }, { id: 11, stale: true }, { id: 10, stale: false }];
    expect(pinnedTabs(workspaces, byWorkspace).map((p) => p.session.id)).toEqual([4, 5, 1]);
  });
});

describe('rows drawn near the view', () => {
  it('sizes rows with their tabs, none for folded or stale workspaces', () => {
    const shown = [workspace({ id: 1 }), workspace({ id: 2 }), workspace({ id: 3, stale: true })];
    expect(rowsHeight(shown, new Set(), () => 2)).toBe(3 * 27 + 2 * 2 * 22);
    expect(rowsHeight(shown, new Set([2]), () => 2)).toBe(3 * 27 + 2 * 22);
    expect(rowsHeight([], new Set(), () => 2)).toBe(0);
  });

  // Sections 0–100, 100–1100, 1100–1200, 1200–3200, 3200–3300 px.
  it.each([
    { view: { top: 0, height: 300 }, margin: 0, near: [true, true, false, false, false] },
    { view: { top: 0, height: 300 }, margin: 800, near: [true, true, true, false, false] },
    { view: { top: 1150, height: 0 }, margin: 0, near: [false, false, true, false, false] },
    { view: { top: 2500, height: 300 }, margin: 800, near: [false, false, false, true, true] },
    { view: { top: 5000, height: 300 }, margin: 800, near: [false, false, false, false, false] },
    { view: null, margin: 0, near: [true, true, true, true, true] },
  ])('$view with margin $margin', ({ view, margin, near }) => {
    expect(nearSections([100, 1000, 100, 2000, 100], view, margin)).toEqual(near);
  });
});
