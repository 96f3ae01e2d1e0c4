import type { MouseEvent } from 'react';
import type { Project } from '../../bridge';
import { StateIcon } from '../../components/StateIcon';
import { Tooltip } from '../../components/Tooltip';
import type { RowState } from '../../lib/agentState';
import { Swatch } from './Swatch';
import { Name } from '../../components/Name';
import { hoveredQuiet, raisedQuiet } from '../../components/quietText';

// One row of "Waiting for you" or "Pinned": state, project swatch, workspace and tab.
export function ShortRow({
  state,
  project,
  projectName,
  label,
  title,
  current = false,
  onClick,
  onContextMenu,
  data,
}: {
  state: RowState;
  project: Project | null;
  projectName: string;
  label: string;
  title: string | undefined;
  current?: boolean;
  onClick(): void;
  onContextMenu?(e: MouseEvent): void;
  data: Record<string, number>;
}) {
  return (
    <li>
      <Tooltip label={`${projectName} · ${label}`}>
        <button
          type="button"
          {...data}
          aria-current={current || undefined}
          onClick={onClick}
          onContextMenu={onContextMenu}
          className={`group flex w-full items-center gap-1.5 rounded-sm px-1.5 py-0.5 text-left text-[12px] ${
            current ? 'bg-signal/12 font-medium' : 'hover:bg-zinc-200/70 dark:hover:bg-zinc-800'
          }`}
        >
          <StateIcon state={state} size={11} />
          {project ? <Swatch project={project} size={14} /> : null}
          <Name className="truncate">{label}</Name>
          {title ? <Name className={`min-w-0 truncate ${current ? raisedQuiet : hoveredQuiet}`}>{title}</Name> : null}
        </button>
      </Tooltip>
    </li>
  );
}
