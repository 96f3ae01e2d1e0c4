// The command palette: a search over every workspace, what can be done in the workspace in view
// and the application's commands. Loaded in its own chunk; the root toggles it.

import * as Dialog from '@radix-ui/react-dialog';
import { Command } from 'cmdk';
import { memo, useCallback, useEffect, useMemo, useRef, useState, type UIEvent } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { errorDetail, type ProjectCommand, type Workspace } from '../bridge';
import { addProjectFromPicker } from '../flows/addProjects';
import { createNotepadTab, openProjectNotepad } from '../flows/notepads';
import { typeQuickText } from '../flows/quickTexts';
import { gitOps, workspaceOps } from '../flows/workspaceActions';
import { paletteGroups, type PaletteEntry, type PaletteOps } from '../lib/palette';
import { sameItems } from '../lib/projects';
import { paletteIndex, rankEntries, rankedRuns, type PaletteIndex } from '../lib/paletteRank';
import { finishMode, quickTexts } from '../lib/settings';
import { useShortcutsSheet } from '../stores/dialogs';
import { useProjectsStore } from '../stores/projects';
import { viewWorkspace } from '../stores/projectsSelectors';
import { refocusActiveTab, useSessionsStore } from '../stores/sessions';
import { useSettingsStore } from '../stores/settings';
import { toastError } from '../stores/toasts';
import { centredSheet } from './dialogParts';
import { KeyHint } from './KeyHint';
import { Name } from './Name';

interface Props {
  open: boolean;
  onOpenChange(open: boolean): void;
  onNewWorkspace(): void;
}

// The agent tab that receives the palette's quick texts: the first one still running.
function useTargetAgentTab(workspaceId: number | null): number | null {
  return useSessionsStore((s) => {
    if (workspaceId === null) return null;
    const tab = (s.byWorkspace[workspaceId] ?? []).find((t) => t.kind === 'agent' && !(t.id in s.exited));
    return tab?.id ?? null;
  });
}

// The current project's commands, loaded at every opening and when the project changes.
function useProjectCommands(open: boolean, projectId: number | null): ProjectCommand[] {
  const [loaded, setLoaded] = useState<{ projectId: number; list: ProjectCommand[] } | null>(null);
  useEffect(() => {
    if (!open || projectId === null) return;
    let live = true;
    void useProjectsStore
      .getState()
      .loadCommands(projectId)
      .then((list) => live && setLoaded({ projectId, list }));
    return () => {
      live = false;
    };
  }, [open, projectId]);
  return useMemo(() => (loaded && loaded.projectId === projectId ? loaded.list : []), [loaded, projectId]);
}

// A thousand mounted items make every keystroke and the first frame slow, so the palette ranks
// the entries itself and mounts only the head of the list (everything in order with nothing typed,
// the best matches first otherwise): a few screens' worth, grown by as many again as the list is
// scrolled (or its selection moved) towards its end, so every entry stays reachable.
const WINDOW_ENTRIES = 30;
// Within this many list heights of the end, the list grows.
const GROW_AHEAD = 2;

const select = (w: Workspace) => useProjectsStore.getState().select(w.id);

function paletteOps(onNewWorkspace: () => void, target: number | null): PaletteOps {
  const tabFailed = (error: unknown) => toastError('Cannot open tab', errorDetail(error));
  return {
    selectWorkspace: select,
    openTab: (w, kind, command, agent) => {
      select(w);
      void useSessionsStore.getState().open(w.id, kind, w.path, command, agent ? { agent } : {}).catch(tabFailed);
    },
    openNotepad: (w) => {
      select(w);
      void openProjectNotepad(w);
    },
    newNotepad: (w) => {
      select(w);
      void createNotepadTab(w);
    },
    openDiff: (w) => {
      select(w);
      void useSessionsStore.getState().openDiff(w.id, w.path).catch(tabFailed);
    },
    quickText: (q) => {
      if (target !== null) void typeQuickText(target, q);
    },
    projectSettings: (projectId) => useProjectsStore.getState().showProjectSettings(projectId),
    newWorkspace: onNewWorkspace,
    addProject: () => void addProjectFromPicker(),
    settings: () => useSettingsStore.getState().openSheet(),
    shortcuts: () => useShortcutsSheet.getState().show(),
  };
}

export default function CommandPalette({ open, onOpenChange, onNewWorkspace }: Props) {
  const { projects, workspaces, current } = useProjectsStore(
    useShallow((s) => ({ projects: s.projects, workspaces: s.workspaces, current: viewWorkspace(s) })),
  );
  const { openers, mode, quick } = useSettingsStore(
    useShallow((s) => ({ openers: s.openers, mode: finishMode(s.values), quick: quickTexts(s.values) })),
  );
  const target = useTargetAgentTab(current?.id ?? null);
  const commands = useProjectCommands(open, current?.project_id ?? null);

  // Built again only when an input changed, and only while open: a closed palette does not follow
  // every workspace refresh, and opening it again over the same lists builds nothing.
  const inputs = [projects, workspaces, current, openers, mode, commands, quick, target, onNewWorkspace];
  const built = useRef<{ inputs: unknown[]; index: PaletteIndex }>({ inputs: [], index: paletteIndex([]) });
  if (open && !sameItems(built.current.inputs, inputs))
    built.current = {
      inputs,
      index: paletteIndex(
        paletteGroups({
          projects,
          workspaces,
          current,
          openers,
          finishMode: mode,
          commands,
          quickTexts: target === null ? [] : quick,
          ops: paletteOps(onNewWorkspace, target),
          workspaceOps,
          gitOps,
        }),
      ),
    };
  const index = built.current.index;

  const openChange = useRef(onOpenChange);
  openChange.current = onOpenChange;
  const change = useCallback((next: boolean) => {
    openChange.current(next);
    if (!next) setTimeout(refocusActiveTab, 0);
  }, []);

  return (
    // Not Radix's modal mode: its scroll lock and the hiding of the rest of the page restyle the
    // whole page at every opening (half the time to the first frame). The overlay takes the
    // pointer outside instead, `aria-modal` tells assistive tools that the rest is out of reach,
    // and Tab stays in the field, the one place to tab to, as a focus trap would keep it.
    <Dialog.Root open={open} onOpenChange={change} modal={false}>
      <Dialog.Portal>
        <div cmdk-overlay="" className="fixed inset-0 z-40 bg-zinc-950/30 dark:bg-black/50" />
        <Dialog.Content
          aria-label="Command palette"
          aria-describedby={undefined}
          aria-modal
          onKeyDown={(e) => {
            if (e.key === 'Tab') e.preventDefault();
          }}
          cmdk-dialog=""
          className={`${centredSheet} top-[14%] z-50 w-[600px] max-w-[calc(100vw-2rem)] overflow-hidden rounded-md border border-zinc-200 bg-white shadow-xl dark:border-zinc-700 dark:bg-zinc-900`}
        >
          <Command label="Command palette" loop shouldFilter={false}>
            <PaletteBody index={index} onDone={change} />
          </Command>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

// The field and the list. Mounted at each opening, so it starts empty; a keystroke renders this
// part alone, and only the rows whose entry changed.
function PaletteBody({ index, onDone }: { index: PaletteIndex; onDone(open: boolean): void }) {
  const [search, setSearch] = useState('');
  const [limit, setLimit] = useState(WINDOW_ENTRIES);
  const ranked = useMemo(() => rankEntries(index, search), [index, search]);
  const shown = useMemo(() => rankedRuns(index, ranked, limit), [index, ranked, limit]);
  const more = ranked.length > limit;

  const grow = (e: UIEvent<HTMLDivElement>) => {
    const list = e.currentTarget;
    if (more && list.scrollTop + list.clientHeight * (1 + GROW_AHEAD) >= list.scrollHeight)
      setLimit((l) => l + WINDOW_ENTRIES);
  };
  const changeSearch = (text: string) => {
    setSearch(text);
    setLimit(WINDOW_ENTRIES);
  };

  return (
    <>
      <Command.Input
        autoFocus
        value={search}
        onValueChange={changeSearch}
        spellCheck={false}
        placeholder="Search workspaces, actions…"
        className="w-full border-b border-zinc-200 bg-transparent px-4 py-3 text-sm outline-none dark:border-zinc-700"
      />
      <Command.List onScroll={grow} className="max-h-[384px] overflow-y-auto p-1.5">
        <Command.Empty className="px-3 py-6 text-center text-zinc-500">No results</Command.Empty>
        {/* One group can show in several runs: keyed by place, as the rows are. */}
        {shown.map((group, run) => (
          <Command.Group
            key={run}
            heading={group.heading}
            className="[&_[cmdk-group-heading]]:px-2.5 [&_[cmdk-group-heading]]:pt-2 [&_[cmdk-group-heading]]:pb-1 [&_[cmdk-group-heading]]:font-annotation [&_[cmdk-group-heading]]:text-2xs [&_[cmdk-group-heading]]:tracking-widest [&_[cmdk-group-heading]]:text-zinc-500 [&_[cmdk-group-heading]]:uppercase"
          >
            {/* Keyed by place: a keystroke gives the same rows other entries rather than new rows. */}
            {group.entries.map((entry, i) => (
              <PaletteItem key={i} entry={entry} onDone={onDone} />
            ))}
          </Command.Group>
        ))}
      </Command.List>
    </>
  );
}

const PaletteItem = memo(function PaletteItem({ entry, onDone }: { entry: PaletteEntry; onDone(open: boolean): void }) {
  const keywords = useMemo(() => [entry.label, ...entry.keywords], [entry]);
  return (
    <Command.Item
      value={entry.id}
      keywords={keywords}
      onSelect={() => {
        onDone(false);
        entry.run();
      }}
      // The highlight has the key box's own grey, so on that row the box takes the list's ground.
      className="flex cursor-default items-center gap-3 rounded-sm px-2.5 py-1.5 text-zinc-800 data-[selected=true]:bg-zinc-100 dark:text-zinc-200 dark:data-[selected=true]:bg-zinc-800 [&[data-selected=true]_kbd]:bg-white dark:[&[data-selected=true]_kbd]:bg-zinc-900"
    >
      <span className="min-w-0 flex-1 truncate">
        <Name>{entry.label}</Name>
      </span>
      {entry.hint ? (
        <span className="max-w-[45%] truncate text-xs text-zinc-500">
          <Name>{entry.hint}</Name>
        </span>
      ) : null}
      {entry.shortcut ? <KeyHint>{entry.shortcut}</KeyHint> : null}
    </Command.Item>
  );
});
