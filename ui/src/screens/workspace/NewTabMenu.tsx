import * as Menu from '@radix-ui/react-dropdown-menu';
import { useEffect, useState } from 'react';
import type { ProjectCommand, Session, SessionKind, Workspace } from '../../bridge';
import { errorToast } from '../../stores/toasts';
import { createNotepadTab } from '../../flows/notepads';
import { keyLabel } from '../../lib/keys';
import { agentDefinitions, agentOrder } from '../../lib/launch';
import { latestClosedNotepad, notepadLabel } from '../../lib/notepad';
import { defaultAgent } from '../../lib/settings';
import { notepadsOf, useNotepadsStore } from '../../stores/notepads';
import { useProjectsStore } from '../../stores/projects';
import { refocusOnClose, useSessionsStore } from '../../stores/sessions';
import { projectScripts, useSettingsStore } from '../../stores/settings';
import type { AgentName } from '../../bridge';
import { Name } from '../../components/Name';

interface Scripts {
  package: ProjectCommand[];
  composer: ProjectCommand[];
}

const failed = errorToast('Cannot open tab');

export function NewTabMenu({ workspace, tabs }: { workspace: Workspace; tabs: Session[] }) {
  const [open, setOpen] = useState(false);
  const [commands, setCommands] = useState<ProjectCommand[]>([]);
  const [scripts, setScripts] = useState<Scripts>({ package: [], composer: [] });
  const notepads = useNotepadsStore((s) => notepadsOf(s, workspace.project_id));
  const preferred = useSettingsStore((s) => defaultAgent(s.values));

  useEffect(() => {
    if (!open) return;
    void useProjectsStore.getState().loadCommands(workspace.project_id).then(setCommands);
    void projectScripts(workspace.path).then(setScripts);
  }, [open, workspace.project_id, workspace.path]);

  const choose = (run: () => Promise<unknown> | void) => void run();
  const openTab = (kind: SessionKind, command: string | null = null, agent?: AgentName) =>
    useSessionsStore
      .getState()
      .open(workspace.id, kind, workspace.path, command, agent ? { agent } : {})
      .catch(failed);
  const hasDiff = tabs.some((t) => t.kind === 'diff');
  const closedNotepad = latestClosedNotepad(notepads, tabs);

  const group = (heading: string, list: ProjectCommand[]) =>
    list.length === 0 ? null : (
      <div key={heading}>
        <div role="separator" className="my-1 border-t border-zinc-100 dark:border-zinc-800" />
        <p className="px-3 py-1 font-annotation text-2xs tracking-widest text-quiet uppercase">{heading}</p>
        {list.map((c) => (
          <Item key={`${heading}:${c.name}`} onSelect={() => choose(() => openTab('command', c.command))} hint={c.command}>
            ▸ <Name>{c.name}</Name>
          </Item>
        ))}
      </div>
    );

  return (
    <Menu.Root open={open} onOpenChange={setOpen} modal={false}>
      <div className="mb-1 shrink-0">
        <Menu.Trigger asChild>
          <button
            type="button"
            aria-label="New tab"
            className="flex size-6 items-center justify-center rounded-sm text-zinc-500 hover:bg-zinc-200 hover:text-zinc-800 dark:hover:bg-zinc-800 dark:hover:text-zinc-200"
          >
            +
          </button>
        </Menu.Trigger>
      </div>
      {/* The tab a choice opens takes the keyboard, not the button; the focus going elsewhere
          leaves the menu open. */}
      <Menu.Portal>
      <Menu.Content
        side="bottom"
        align="start"
        sideOffset={6}
        onCloseAutoFocus={refocusOnClose}
        onFocusOutside={(e) => e.preventDefault()}
        className="z-40 min-w-56 rounded-md border border-zinc-200 bg-white py-1 text-[13px] shadow-lg outline-none dark:border-zinc-700 dark:bg-zinc-900"
      >
          {agentOrder.map((agent) => (
            <Item
              key={agent}
              onSelect={() => choose(() => openTab('agent', null, agent))}
              shortcut={agent === preferred ? keyLabel('new-agent-tab') : undefined}
            >
              ✦ Agent ({agentDefinitions[agent].label})
            </Item>
          ))}
          <Item onSelect={() => choose(() => openTab('shell'))} shortcut={keyLabel('new-shell-tab')}>
            ❯ Shell
          </Item>
          <Item
            disabled={hasDiff}
            onSelect={() =>
              choose(() => useSessionsStore.getState().openDiff(workspace.id, workspace.path).catch(failed))
            }
          >
            ± Diff
          </Item>
          {closedNotepad ? (
            <Item
              onSelect={() =>
                choose(() =>
                  useSessionsStore
                    .getState()
                    .openNotepad(workspace.id, workspace.path, closedNotepad.id)
                    .catch(errorToast('Cannot open the notepad')),
                )
              }
            >
              ✎ {notepadLabel(closedNotepad)} <span className="text-quiet">(Notepad)</span>
            </Item>
          ) : null}
          <Item onSelect={() => choose(() => createNotepadTab(workspace))}>✎ New notepad</Item>
          {group('.vantorel', commands)}
          {group('package.json', scripts.package)}
          {group('composer.json', scripts.composer)}
      </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

function Item({
  children,
  onSelect,
  disabled = false,
  shortcut,
  hint,
}: {
  children: React.ReactNode;
  onSelect(): void;
  disabled?: boolean;
  shortcut?: string;
  hint?: string;
}) {
  return (
    <Menu.Item asChild disabled={disabled} onSelect={onSelect}>
      <button
        type="button"
        disabled={disabled}
        className="flex w-full items-center gap-3 px-3 py-1.5 text-left outline-none disabled:opacity-40 data-highlighted:bg-zinc-100 dark:data-highlighted:bg-zinc-800"
      >
        <span className="min-w-0 flex-1 truncate">{children}</span>
        {hint ? <Name className="max-w-40 truncate font-annotation text-2xs text-quiet">{hint}</Name> : null}
        {shortcut ? <span className="font-annotation text-2xs text-quiet">{shortcut}</span> : null}
      </button>
    </Menu.Item>
  );
}
