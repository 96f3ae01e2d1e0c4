import type { Workspace } from '../../bridge';
import { Tooltip } from '../../components/Tooltip';
import { typeQuickText } from '../../flows/quickTexts';
import { gitActionsFor } from '../../flows/workspaceActions';
import { offeredQuickText } from '../../lib/palette';
import { quickTexts, type QuickText } from '../../lib/settings';
import { showContextMenu, type MenuEntry } from '../../stores/contextMenu';
import { useSessionsStore } from '../../stores/sessions';
import { useSettingsStore } from '../../stores/settings';

// The entries of the tab bar's ⚡ menu; `agentTab` is the active tab when it is a running agent.
function gitQuickTextsEntries(workspace: Workspace, agentTab: number | null, texts: QuickText[]): MenuEntry[] {
  const entries: MenuEntry[] = [];
  const git = gitActionsFor(workspace);
  if (git.length > 0) entries.push(...git.map((a) => ({ text: a.label, action: a.run })), 'separator');
  const offered = agentTab === null ? [] : texts.filter(offeredQuickText);
  if (offered.length > 0)
    entries.push(
      ...offered.map(
        (q): MenuEntry => ({
          text: q.label,
          tooltip: q.text,
          ...(q.send ? { mark: '↵', markLabel: 'Sends right away' } : {}),
          action: () => void typeQuickText(agentTab!, q),
        }),
      ),
      'separator',
    );
  entries.push({ text: 'Manage quick texts…', action: () => useSettingsStore.getState().openSheet('quicktexts') });
  return entries;
}

export function GitQuickTextsMenu({ workspace }: { workspace: Workspace }) {
  const agentTab = useSessionsStore((s) => {
    if (s.overview[workspace.id]) return null;
    const active = s.activeByWorkspace[workspace.id];
    const tab = (s.byWorkspace[workspace.id] ?? []).find((t) => t.id === active);
    return tab && tab.kind === 'agent' && !(tab.id in s.exited) ? tab.id : null;
  });
  const texts = useSettingsStore((s) => quickTexts(s.values));
  if (workspace.stale && agentTab === null) return null;
  return (
    <div className="mb-1 shrink-0">
      <Tooltip label="Git and quick texts">
        <button
          type="button"
          aria-label="Git and quick texts"
          onClick={(e) => void showContextMenu(gitQuickTextsEntries(workspace, agentTab, texts), e.currentTarget, 'end')}
          className="flex size-6 items-center justify-center rounded-sm text-zinc-500 hover:bg-zinc-200 hover:text-zinc-800 dark:hover:bg-zinc-800 dark:hover:text-zinc-200"
        >
          ⚡
        </button>
      </Tooltip>
    </div>
  );
}
