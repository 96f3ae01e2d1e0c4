import type { ReactNode } from 'react';
import { useShallow } from 'zustand/react/shallow';
import type { Workspace } from '../../bridge';
import { finishMode } from '../../lib/settings';
import {
  fileManagerOpener,
  finishChoices,
  headerActions,
  needsSeparator,
  previewLinks,
  workspaceActionList,
  type ActionEntry,
} from '../../lib/workspaceActions';
import { showContextMenu, type MenuEntry } from '../../stores/contextMenu';
import { useFinishDialog } from '../../stores/dialogs';
import { useSettingsStore } from '../../stores/settings';
import { gitActionsFor, openIn, openInOtherApp, workspaceOps } from '../../flows/workspaceActions';

const button =
  'border border-zinc-300 bg-white px-2.5 py-1 text-[13px] font-medium whitespace-nowrap hover:bg-zinc-50 focus-visible:outline-offset-2 dark:border-zinc-700 dark:bg-zinc-900 dark:hover:bg-zinc-800';

// A button with an attached "▾" that opens its menu under it, aligned to its end.
function SplitButton({
  label,
  menuLabel,
  run,
  menu,
}: {
  label: string;
  menuLabel?: string;
  run(): void;
  menu?: () => MenuEntry[];
}) {
  return (
    <div className="flex">
      <button type="button" className={`${button} ${menu ? 'rounded-l-sm' : 'rounded-sm'}`} onClick={run}>
        {label}
      </button>
      {menu ? (
        <button
          type="button"
          aria-label={menuLabel}
          title={menuLabel}
          className={`${button} -ml-px rounded-r-sm px-1.5`}
          onClick={(e) => void showContextMenu(menu(), e.currentTarget, 'end')}
        >
          ▾
        </button>
      ) : null}
    </div>
  );
}

// The "⋯" menu: the list's other entries, with the commit and push actions among the git ones.
function moreEntries(workspace: Workspace, more: ActionEntry[]): MenuEntry[] {
  const git = gitActionsFor(workspace).filter((a) => a.id !== 'merge');
  const firstLater = more.findIndex((a) => a.section === 'git' || a.section === 'lifecycle');
  const list = firstLater < 0 ? [...more, ...git] : [...more.slice(0, firstLater), ...git, ...more.slice(firstLater)];
  return list.flatMap((a, i): MenuEntry[] => {
    const entry: MenuEntry = { text: a.label, action: a.run, danger: a.danger };
    return needsSeparator(list, i) ? ['separator', entry] : [entry];
  });
}

export function WorkspaceHeaderActions({ workspace }: { workspace: Workspace }) {
  const { openers, mode } = useSettingsStore(useShallow((s) => ({ openers: s.openers, mode: finishMode(s.values) })));
  const list = workspaceActionList(workspace, openers, mode, workspaceOps);
  const { buttons, more } = headerActions(list, workspace.stale);

  const openMenu = (): MenuEntry[] => [
    ...openers.map(
      (app, i): MenuEntry => ({ text: app.name, mark: i === 0 ? 'default' : undefined, action: () => void openIn(workspace, app) }),
    ),
    ...(openers.some((o) => o.path === fileManagerOpener.path)
      ? []
      : [{ text: fileManagerOpener.name, action: () => void openIn(workspace, fileManagerOpener) }]),
    'separator',
    { text: 'Other app…', action: () => void openInOtherApp(workspace) },
    { text: 'Configure…', action: () => useSettingsStore.getState().openSheet('apps') },
  ];

  const finishMenu = (): MenuEntry[] =>
    finishChoices(mode)
      .slice(1)
      .flatMap((c): MenuEntry[] => {
        const entry: MenuEntry = {
          text: c.label,
          danger: c.danger,
          action: () => useFinishDialog.getState().show(workspace, c.mode),
        };
        return c.danger ? ['separator', entry] : [entry];
      });

  const links = previewLinks(workspace, workspaceOps);
  const shown = buttons.map((a): ReactNode => {
    switch (a.id) {
      case 'preview':
        return (
          <SplitButton
            key={a.id}
            label={a.label}
            run={a.run}
            menuLabel="Other preview URLs"
            menu={links.length > 1 ? () => links.map((l) => ({ text: l.label, mark: l.name || undefined, action: l.run })) : undefined}
          />
        );
      case 'open':
        return <SplitButton key={a.id} label={a.label} run={a.run} menuLabel="Open in another app" menu={openMenu} />;
      case 'finish':
        return <SplitButton key={a.id} label={a.label} run={a.run} menuLabel="Other ways to finish" menu={finishMenu} />;
      default:
        return (
          <button
            key={a.id}
            type="button"
            className={`${button} rounded-sm ${a.danger ? 'text-red-600 dark:text-red-400' : ''}`}
            onClick={a.run}
          >
            {a.label}
          </button>
        );
    }
  });

  return (
    <>
      {shown}
      <button
        type="button"
        aria-label="More actions"
        title="More actions"
        className={`${button} rounded-sm px-2`}
        onClick={(e) => void showContextMenu(moreEntries(workspace, more), e.currentTarget, 'end')}
      >
        ⋯
      </button>
    </>
  );
}
