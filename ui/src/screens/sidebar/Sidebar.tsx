import { Suspense, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { holdSubscription, inShell, onDragDrop, type Workspace } from '../../bridge';
import { afterFirstFrame, KeepAwakeButton } from '../chunks';
import { KeepAwakeTrigger } from '../../components/KeepAwakeTrigger';
import { addProjectFromPicker, addProjectPaths } from '../../flows/addProjects';
import { screenPixelRatio } from '../../flows/pageZoom';
import { useFirstFrameMark } from '../../lib/firstFrame';
import { EmptyState } from '../../components/EmptyState';
import { OpenFolderButton } from '../../components/OpenFolderButton';
import { Tooltip } from '../../components/Tooltip';
import { UpdateButton } from '../../components/UpdateButton';
import { keyLabel } from '../../lib/keys';
import { sameItems } from '../../lib/projects';
import { HEADER_PX, HINTED_ROWS, nearSections, rowsHeight, type ListView } from '../../lib/sidebar';
import { useNotepadsStore } from '../../stores/notepads';
import { useProjectsStore } from '../../stores/projects';
import { visibleWorkspaces } from '../../stores/projectsSelectors';
import { useSessionsStore } from '../../stores/sessions';
import { useSettingsStore } from '../../stores/settings';
import { FolderIcon, GearIcon, SearchIcon } from './icons';
import { PinnedSection } from './PinnedSection';
import { ProjectSection } from './ProjectSection';
import { useProjectDrag } from './useProjectDrag';
import { useCollapsedSet } from './useSidebarData';
import { WaitingSection } from './WaitingSection';
import { raisedQuiet } from '../../components/quietText';

type DropState = 'idle' | 'dragging' | 'over';

// The left column: filter, the waiting and pinned sections, the projects with their
// workspaces and tabs, and the footer. Stays mounted while hidden.
export function Sidebar({ hidden, onNewWorkspace }: { hidden: boolean; onNewWorkspace(projectId: number): void }) {
  const root = useRef<HTMLDivElement>(null);
  const drop = useFolderDrop(root, hidden);
  // Only whether a filter is typed: the list below follows the text itself.
  const filtering = useProjectsStore((s) => s.filter.trim() !== '');
  useRowData();

  return (
    <div ref={root} hidden={hidden} data-sidebar className="relative flex min-h-0 flex-1 flex-col">
      <div className="shrink-0 px-3 pt-3">
        <FilterField />
        {filtering ? null : (
          <>
            <WaitingSection />
            <PinnedSection />
          </>
        )}
      </div>
      <ProjectList onNewWorkspace={onNewWorkspace} />
      <footer className="flex shrink-0 items-center gap-2 border-t border-zinc-200 px-3 py-2 dark:border-zinc-800">
        <KeepAwakeSlot />
        <div className="flex-1" />
        <UpdateButton />
        <Tooltip label={`Settings (${keyLabel('settings')})`}>
          <button
            type="button"
            aria-label="Settings"
            onClick={() => useSettingsStore.getState().openSheet()}
            className="rounded-sm p-1 text-zinc-500 hover:bg-zinc-200 hover:text-zinc-900 dark:hover:bg-zinc-800 dark:hover:text-zinc-100"
          >
            <GearIcon />
          </button>
        </Tooltip>
      </footer>
      {drop === 'idle' ? null : (
        <div
          aria-live="polite"
          className="pointer-events-none absolute inset-x-2 top-2 bottom-2 flex items-center justify-center"
        >
          <div
            data-drop-state={drop}
            className={`flex h-full w-full flex-col items-center justify-center gap-2 rounded-md border-2 border-dashed text-[13px] ${
              drop === 'over'
                ? 'border-signal bg-signal/10 text-signal-text'
                : 'border-zinc-300 bg-zinc-100/80 text-zinc-500 dark:border-zinc-700 dark:bg-zinc-900/80'
            }`}
          >
            <FolderIcon size={22} />
            Drop a folder to add a project
          </div>
        </div>
      )}
    </div>
  );
}

// The keep-awake button is drawn at once; a press before its popover's chunk has come opens the
// popover when it does.
function KeepAwakeSlot() {
  const [pressed, setPressed] = useState(false);
  return (
    <Suspense fallback={<KeepAwakeTrigger onClick={() => setPressed(true)} />}>
      <KeepAwakeButton initiallyOpen={pressed} />
    </Suspense>
  );
}

function FilterField() {
  const filter = useProjectsStore((s) => s.filter);
  const seq = useProjectsStore((s) => s.filterFocusSeq);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (seq <= 0) return;
    input.current?.focus();
    input.current?.select();
  }, [seq]);
  return (
    // The field draws no ring of its own: the whole box, icon and key hint, shows the focus.
    <label className="flex items-center gap-1.5 rounded-sm border border-zinc-200 bg-white px-2 py-1 text-quiet focus-within:border-signal focus-within:outline-2 focus-within:outline-offset-2 focus-within:outline-signal dark:border-zinc-800 dark:bg-zinc-950">
      <SearchIcon />
      <input
        ref={input}
        value={filter}
        spellCheck={false}
        placeholder="Filter workspaces"
        aria-label="Filter workspaces"
        onChange={(e) => useProjectsStore.getState().setFilter(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Escape') return;
          e.preventDefault();
          e.stopPropagation();
          clearFilter(e.currentTarget);
        }}
        className="min-w-0 flex-1 bg-transparent text-[13px] text-zinc-900 outline-none dark:text-zinc-100"
      />
      {/* The key hints' face, a step darker and heavier: a 10 px backslash is one thin slant whose
          pixels never reach its colour in the system's monospace. */}
      {filter === '' ? <kbd className={`font-annotation text-2xs font-semibold ${raisedQuiet}`}>\</kbd> : null}
    </label>
  );
}

function clearFilter(field: HTMLInputElement) {
  const projects = useProjectsStore.getState();
  projects.setFilter('');
  field.blur();
  if (projects.view !== 'workspace' || projects.selectedId === null) return;
  const sessions = useSessionsStore.getState();
  const active = sessions.activeByWorkspace[projects.selectedId];
  if (sessions.overview[projects.selectedId] !== true && active !== undefined) sessions.requestFocus(active);
}

function ProjectList({ onNewWorkspace }: { onNewWorkspace(projectId: number): void }) {
  const projects = useProjectsStore((s) => s.projects);
  const loaded = useProjectsStore((s) => s.loaded);
  const filter = useProjectsStore((s) => s.filter);
  const workspaces = useProjectsStore((s) => s.workspaces);
  const selectedId = useProjectsStore((s) => s.selectedId);
  const view = useProjectsStore((s) => s.view);
  const collapsedProjects = useCollapsedSet('sidebar_collapsed_projects');
  const collapsedWorkspaces = useCollapsedSet('sidebar_collapsed');
  const drag = useProjectDrag();

  // Each project's rows and first row number, in the order the ⌃-digit keys use. A project whose
  // rows did not change keeps the same list, so its section is not drawn again.
  const shownBefore = useRef(new Map<number, Workspace[]>());
  const sections = useMemo(() => {
    const s = { projects, workspaces, selectedId, view, filter, projectPageId: null, settingsProjectId: null };
    const before = shownBefore.current;
    const now = new Map<number, Workspace[]>();
    let row = 0;
    const list = projects.flatMap((p, index) => {
      // During the first load a project shows once its list has come (those above it have too).
      if (!loaded && workspaces[p.id] === undefined) return [];
      const visible = visibleWorkspaces(s, p, collapsedProjects);
      const last = before.get(p.id);
      const shown = last && sameItems(last, visible) ? last : visible;
      now.set(p.id, shown);
      const firstRow = row;
      row += shown.length;
      if (filter.trim() !== '' && shown.length === 0) return [];
      return [{ project: p, index, firstRow, shown }];
    });
    shownBefore.current = now;
    return list;
  }, [projects, workspaces, selectedId, view, filter, collapsedProjects, loaded]);

  useFirstFrameMark('sidebar-rows', sections.length > 0);

  // A long sidebar draws the rows of the few projects near the view only, placed by their known
  // heights: a filter key or the first load then costs those, not a thousand rows, and the
  // sections that a key moves away are not drawn first.
  const list = useRef<HTMLDivElement>(null);
  const listView = useListView(list);
  const rowsPx = useSessionsStore(
    useShallow((s) => sections.map(({ shown }) => rowsHeight(shown, collapsedWorkspaces, (id) => s.byWorkspace[id]?.length ?? 0))),
  );
  // A filter key draws the sections in view only; those around them, which scrolling meets, come
  // once its frame is drawn.
  const [settledFilter, setSettledFilter] = useState(filter);
  useEffect(() => {
    if (settledFilter === filter) return;
    return afterFirstFrame(() => setSettledFilter(filter));
  }, [filter, settledFilter]);
  const near = nearSections(
    rowsPx.map((px) => HEADER_PX + px),
    listView,
    settledFilter === filter ? NEAR_MARGIN_PX : VIEW_STEP_PX,
  );

  // The list fades out at both ends under two strips of the sidebar's own background, not by a
  // mask: a masked scroller is masked again in software at every repaint of a row in it.
  return (
    <div className="relative flex min-h-0 flex-1 flex-col">
      <div ref={list} data-project-list className="min-h-0 flex-1 overflow-y-auto px-3 pb-2 [scrollbar-width:thin]">
        <div className="mt-3 flex items-center justify-between">
          <span className="font-annotation text-2xs tracking-widest text-zinc-500 uppercase dark:text-zinc-400">Projects</span>
          <Tooltip label="Open a project folder">
            <button
              type="button"
              aria-label="Open a project folder"
              onClick={() => void addProjectFromPicker()}
              className="rounded-sm p-1 text-zinc-500 hover:bg-zinc-200 hover:text-zinc-900 dark:hover:bg-zinc-800 dark:hover:text-zinc-100"
            >
              <FolderIcon />
            </button>
          </Tooltip>
        </div>
        {loaded && projects.length === 0 ? (
          <div className="mt-2">
            <EmptyState label="No project yet">
              <p>Add a folder to list its workspaces.</p>
              <OpenFolderButton />
            </EmptyState>
          </div>
        ) : null}
        {projects.length > 0 && sections.length === 0 ? (
          <p className="mt-3 text-zinc-500">No workspace matches “{filter.trim()}”.</p>
        ) : null}
        {sections.map(({ project, index, firstRow, shown }, i) => (
          <ProjectSection
            key={project.id}
            project={project}
            shown={shown}
            near={near[i]!}
            rowsPx={rowsPx[i]!}
            index={index}
            firstRow={Math.min(firstRow, HINTED_ROWS)}
            collapsed={collapsedProjects.has(project.id)}
            collapsedWorkspaces={collapsedWorkspaces}
            drag={drag.handlers}
            dragFrom={drag.view?.from ?? null}
            dragOver={drag.view?.over ?? null}
            onNewWorkspace={onNewWorkspace}
          />
        ))}
      </div>
      <div aria-hidden className="pointer-events-none absolute inset-x-0 top-0 h-6 bg-linear-to-b from-zinc-100 to-transparent dark:from-zinc-900" />
      <div aria-hidden className="pointer-events-none absolute inset-x-0 bottom-0 h-6 bg-linear-to-t from-zinc-100 to-transparent dark:from-zinc-900" />
    </div>
  );
}

// Rows are drawn this far beyond the visible part of the list, so scrolling meets drawn rows.
const NEAR_MARGIN_PX = 400;
// The scroll position counts in steps of this much, so scrolling redraws the list only now and then;
// the least margin, as the view's top is rounded down by up to a step.
const VIEW_STEP_PX = 100;

// The list's visible part; null without layout (tests' DOM), where everything is drawn. Known
// before the first paint, so the first frame already shows the rows in view.
function useListView(list: React.RefObject<HTMLDivElement | null>): ListView | null {
  const [view, setView] = useState<ListView | null>(() =>
    typeof ResizeObserver === 'undefined' ? null : { top: 0, height: window.innerHeight },
  );
  useLayoutEffect(() => {
    const el = list.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const measure = () => {
      const top = Math.floor(el.scrollTop / VIEW_STEP_PX) * VIEW_STEP_PX;
      const height = el.clientHeight;
      setView((v) => (v && v.top === top && v.height === height ? v : { top, height }));
    };
    measure();
    el.addEventListener('scroll', measure, { passive: true });
    const resized = new ResizeObserver(measure);
    resized.observe(el);
    return () => {
      el.removeEventListener('scroll', measure);
      resized.disconnect();
    };
  }, [list]);
  return view;
}

// Tab lists for every known workspace, and each project's notepads for the notepad tab titles.
function useRowData() {
  const ids = useProjectsStore((s) =>
    Object.values(s.workspaces)
      .flatMap((l) => l.map((w) => w.id))
      .join(','),
  );
  const projectIds = useProjectsStore((s) => s.projects.map((p) => p.id).join(','));
  // A thousand list answers would hold up the frame that brings the rows; they come after it.
  useEffect(() => {
    if (ids === '') return;
    return afterFirstFrame(() => void useSessionsStore.getState().loadMissing(ids.split(',').map(Number)));
  }, [ids]);
  const tabsLoaded = useSessionsStore((s) => ids !== '' && ids.split(',').every((id) => s.byWorkspace[Number(id)] !== undefined));
  useFirstFrameMark('sidebar-tabs', tabsLoaded);
  useEffect(() => {
    for (const id of projectIds.split(',').filter(Boolean)) void useNotepadsStore.getState().ensure(Number(id));
  }, [projectIds]);
}

// Folders dragged in from outside: an overlay while over the window, an add when dropped on the
// sidebar.
function useFolderDrop(root: React.RefObject<HTMLDivElement | null>, hidden: boolean): DropState {
  const [state, setState] = useState<DropState>('idle');
  const hiddenRef = useRef(hidden);
  hiddenRef.current = hidden;
  useEffect(() => {
    if (!inShell()) return;
    const overSidebar = (p: { x: number; y: number } | undefined) => {
      const el = root.current;
      if (!p || !el || hiddenRef.current) return false;
      // The shell gives screen pixels.
      const ratio = screenPixelRatio();
      const x = p.x / ratio;
      const y = p.y / ratio;
      const r = el.getBoundingClientRect();
      return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
    };
    return holdSubscription(
      onDragDrop((e) => {
        if (e.type === 'leave') return setState('idle');
        const over = overSidebar(e.position);
        if (e.type !== 'drop') return setState(over ? 'over' : 'dragging');
        setState('idle');
        if (over && e.paths && e.paths.length > 0) void addProjectPaths(e.paths);
      }),
    );
  }, [root]);
  return state;
}
