// Narrow subscriptions shared by the sidebar's rows, so one agent's change redraws its own rows.

import { useMemo } from 'react';
import { useShallow } from 'zustand/react/shallow';
import type { AttentionItem, Session } from '../../bridge';
import { sessionState, type AgentState } from '../../lib/agentState';
import { tabTitles } from '../../lib/launch';
import { notepadLabel } from '../../lib/notepad';
import {
  agentTitlesEnabled,
  collapsedProjects,
  collapsedWorkspaces,
  defaultAgent,
  toggleCollapsedProject,
  toggleCollapsedWorkspace,
} from '../../lib/settings';
import { useAttentionStore } from '../../stores/attention';
import { useKeepAwakeStore } from '../../stores/keepAwake';
import { notepadsOf, useNotepadsStore } from '../../stores/notepads';
import { useSettingsStore } from '../../stores/settings';
import { useSessionsStore } from '../../stores/sessions';
import { tabsOf } from '../../stores/sessionsSelectors';

export type CollapseKey = 'sidebar_collapsed_projects' | 'sidebar_collapsed';

const collapseRules = {
  sidebar_collapsed_projects: { read: collapsedProjects, toggle: toggleCollapsedProject },
  sidebar_collapsed: { read: collapsedWorkspaces, toggle: toggleCollapsedWorkspace },
};

// Parsed again only when the stored text changes.
export function useCollapsedSet(key: CollapseKey): ReadonlySet<number> {
  const text = useSettingsStore((s) => s.values[key]);
  return useMemo(() => collapseRules[key].read(text === undefined ? {} : { [key]: text }), [key, text]);
}

export function toggleCollapsed(key: CollapseKey, id: number): void {
  const store = useSettingsStore.getState();
  void store.set(key, collapseRules[key].toggle(store.values, id));
}

// The attention items of one workspace (or one session), as the same array while unchanged.
export const useWorkspaceItems = (workspaceId: number): AttentionItem[] =>
  useAttentionStore(useShallow((s) => s.items.filter((i) => i.workspace_id === workspaceId)));

export function useTabStates(tabs: Session[], items: AttentionItem[]): AgentState[] {
  const exited = useSessionsStore(useShallow((s) => tabs.map((t) => t.id in s.exited)));
  const quiet = useKeepAwakeStore((s) => s.quiet);
  return useMemo(
    () => tabs.map((t, i) => sessionState(t, items, exited[i], quiet.has(t.id))),
    [tabs, items, exited, quiet],
  );
}

export function useTabTitles(projectId: number, tabs: Session[]): Map<number, string> {
  const notepads = useNotepadsStore((s) => notepadsOf(s, projectId));
  const agentTitles = useSettingsStore((s) => agentTitlesEnabled(s.values));
  const agent = useSettingsStore((s) => defaultAgent(s.values));
  return useMemo(() => {
    const labels = new Map(notepads.map((n) => [n.id, notepadLabel(n)]));
    return tabTitles(tabs, { agentTitles, defaultAgent: agent, notepadTitle: (id) => labels.get(id) });
  }, [notepads, tabs, agentTitles, agent]);
}

export const useTabs = (workspaceId: number): Session[] => useSessionsStore((s) => tabsOf(s, workspaceId));
