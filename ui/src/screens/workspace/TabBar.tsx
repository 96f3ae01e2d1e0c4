import { useEffect, useId, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import type { Session, Workspace } from '../../bridge';
import { closeTab, openSessionMenu } from '../../flows/closeTab';
import { StateIcon } from '../../components/StateIcon';
import { Tooltip } from '../../components/Tooltip';
import { sessionState } from '../../lib/agentState';
import { isTerminalKind, tabIcons } from '../../lib/launch';
import { useKeepAwakeStore } from '../../stores/keepAwake';
import { useSessionsStore } from '../../stores/sessions';
import { GitQuickTextsMenu } from './GitQuickTextsMenu';
import { NewTabMenu } from './NewTabMenu';
import { useWorkspaceItems } from '../sidebar/useSidebarData';
import { Name } from '../../components/Name';

const DRAG_THRESHOLD_PX = 4;

interface Drag {
  from: number;
  over: number;
  startX: number;
  active: boolean;
}

export function TabBar({
  workspace,
  tabs,
  titles,
  activeId,
  overviewShown,
}: {
  workspace: Workspace;
  tabs: Session[];
  titles: Map<number, string>;
  activeId: number | undefined;
  overviewShown: boolean;
}) {
  const exited = useSessionsStore((s) => s.exited);
  // This workspace's items only: a change elsewhere does not draw the bar again.
  const items = useWorkspaceItems(workspace.id);
  const quiet = useKeepAwakeStore((s) => s.quiet);
  const [drag, setDrag] = useState<Drag | null>(null);
  const swallowClick = useRef(false);
  const strip = useRef<HTMLDivElement>(null);
  const [tooltipTab, setTooltipTab] = useState<number | null>(null);
  const ids = useId();
  const tabId = (key: number | 'overview') => `${ids}tab-${key}`;

  useEffect(() => {
    const selected = strip.current?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]');
    selected?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [activeId, overviewShown, tabs.length]);

  const focusSelectedSoon = () =>
    requestAnimationFrame(() =>
      strip.current?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]')?.focus(),
    );

  const tabIndexAt = (x: number, y: number): number | null => {
    const element = document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-tab-index]');
    return element ? Number(element.dataset.tabIndex) : null;
  };

  const onPointerDown = (e: ReactPointerEvent<HTMLElement>, index: number) => {
    if (e.button !== 0) return;
    swallowClick.current = false;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setDrag({ from: index, over: index, startX: e.clientX, active: false });
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLElement>) => {
    if (!drag) return;
    const active = drag.active || Math.abs(e.clientX - drag.startX) > DRAG_THRESHOLD_PX;
    if (!active) return;
    const over = tabIndexAt(e.clientX, e.clientY) ?? drag.over;
    if (active !== drag.active || over !== drag.over) setDrag({ ...drag, active, over });
  };
  const onPointerUp = () => {
    if (!drag) return;
    if (drag.active) {
      swallowClick.current = true;
      const moved = tabs[drag.from];
      if (moved && drag.over !== drag.from) void useSessionsStore.getState().move(moved.id, drag.over);
    }
    setDrag(null);
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
    e.preventDefault();
    useSessionsStore.getState().step(workspace.id, e.key === 'ArrowRight' ? 1 : -1);
    focusSelectedSoon();
  };

  // The tab list holds the tabs alone: each tab's close button sits beside it in the strip, and
  // the New tab and Git menus beside the strip. The list owns the tabs by reference, so that the
  // close buttons, drawn inside each tab's shape, stay out of it.
  return (
    <div className="flex h-[31px] shrink-0 items-end gap-1 border-b border-zinc-200 px-2 dark:border-zinc-800">
      <div
        role="tablist"
        aria-label="Tabs"
        aria-owns={[tabId('overview'), ...tabs.map((t) => tabId(t.id))].join(' ')}
        className="absolute"
      />
      <div
        ref={strip}
        onKeyDown={onKeyDown}
        onWheel={(e) => {
          if (Math.abs(e.deltaY) > Math.abs(e.deltaX) && strip.current) strip.current.scrollLeft += e.deltaY;
        }}
        className="flex min-w-0 items-end gap-0.5 overflow-x-auto [scrollbar-width:none] [&::-webkit-scrollbar]:hidden"
      >
        <button
          type="button"
          role="tab"
          id={tabId('overview')}
          aria-selected={overviewShown}
          tabIndex={overviewShown ? 0 : -1}
          onClick={() => useSessionsStore.getState().showOverview(workspace.id)}
          className={`mr-2 gap-1.5 px-2.5 ${tabShape} ${tabColours(overviewShown)}`}
        >
          <span aria-hidden className="text-[11px]">
            ▣
          </span>
          <span>Overview</span>
        </button>
        {tabs.map((tab, index) => {
          const title = titles.get(tab.id) ?? '';
          const selected = !overviewShown && tab.id === activeId;
          const code = tab.id in exited ? exited[tab.id] : undefined;
          const ended = code !== undefined && isTerminalKind(tab.kind);
          const state = sessionState(tab, items, tab.id in exited, quiet.has(tab.id));
          const dragging = drag?.active && drag.from === index;
          const target = drag?.active && drag.over === index && drag.from !== index;
          const edge = target ? (drag.from > index ? 'before:left-0' : 'before:right-0') : '';
          const truncatedCheck = (el: HTMLElement) => {
            const label = el.querySelector<HTMLElement>('[data-tab-title]');
            setTooltipTab(label && label.scrollWidth > label.clientWidth ? tab.id : null);
          };
          return (
            <div
              key={tab.id}
              data-tab-index={index}
              onPointerDown={(e) => onPointerDown(e, index)}
              onPointerMove={onPointerMove}
              onPointerUp={onPointerUp}
              onPointerCancel={() => setDrag(null)}
              onContextMenu={(e) => {
                e.preventDefault();
                openSessionMenu(tab.id, title);
              }}
              className={`group relative max-w-[178px] ${tabShape} ${tabColours(selected)} ${dragging ? 'opacity-40' : ''} ${
                target ? `before:absolute before:inset-y-1 before:w-0.5 before:bg-signal ${edge}` : ''
              }`}
            >
              <Tooltip label={title} enabled={tooltipTab === tab.id}>
                {/* Its focus ring inside it: the strip scrolls sideways and cuts off what stands
                    above and below it. */}
                <button
                  type="button"
                  role="tab"
                  id={tabId(tab.id)}
                  data-session-id={tab.id}
                  aria-selected={selected}
                  tabIndex={selected ? 0 : -1}
                  onPointerEnter={(e) => truncatedCheck(e.currentTarget)}
                  onFocus={(e) => truncatedCheck(e.currentTarget)}
                  onClick={() => {
                    if (swallowClick.current) {
                      swallowClick.current = false;
                      return;
                    }
                    useSessionsStore.getState().activate(tab.id);
                  }}
                  className="flex h-full min-w-0 items-center gap-1.5 rounded-t-md pr-0.5 pl-5 focus-visible:-outline-offset-2"
                >
                  {tab.starred ? (
                    <span aria-hidden className="text-[11px] text-amber-500">
                      ★
                    </span>
                  ) : (
                    <span aria-hidden className={selected ? '' : 'opacity-60'}>
                      {tabIcons[tab.kind]}
                    </span>
                  )}
                  <Name data-tab-title className="min-w-0 truncate">
                    {title}
                  </Name>
                  {ended ? (
                    <span className={`font-annotation text-2xs ${code === 0 ? 'text-zinc-500' : 'text-red-700 dark:text-red-400'}`}>
                      exit {code ?? '?'}
                    </span>
                  ) : null}
                  {state !== 'idle' ? <StateIcon state={state} size={11} /> : null}
                </button>
              </Tooltip>
              {/* Out of the keyboard's tab order, as the tabs' roving focus wants: from the keyboard
                  the tab's menu and the close shortcut close it. Its room, shown or not, is matched
                  by the tab's padding on the left, so that every tab's label sits in the middle of
                  its shape and the spaces between the labels are the same whichever shows a ×. */}
              <button
                type="button"
                aria-label={`Close ${title}`}
                tabIndex={-1}
                onPointerDown={(e) => e.stopPropagation()}
                onClick={() => void closeTab(tab.id)}
                className={`mr-0.5 flex size-4 shrink-0 items-center justify-center rounded-sm text-quiet hover:bg-zinc-200 hover:text-zinc-700 dark:hover:bg-zinc-700 dark:hover:text-zinc-200 ${
                  selected ? '' : 'invisible group-focus-within:visible group-hover:visible'
                }`}
              >
                ×
              </button>
            </div>
          );
        })}
      </div>
      <NewTabMenu workspace={workspace} tabs={tabs} />
      <div className="flex-1" />
      <GitQuickTextsMenu workspace={workspace} />
    </div>
  );
}

const tabShape = 'flex h-[30px] shrink-0 items-center rounded-t-md border border-b-0 text-[12px] select-none';
const tabColours = (selected: boolean) =>
  selected
    ? 'border-zinc-200 bg-white text-zinc-900 dark:border-zinc-800 dark:bg-zinc-900 dark:text-zinc-100'
    : 'border-transparent text-zinc-500 hover:text-zinc-800 dark:text-zinc-400 dark:hover:text-zinc-200';
