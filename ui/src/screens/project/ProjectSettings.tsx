import { useEffect, useState } from 'react';
import type { Project, Workspace } from '../../bridge';
import { errorToast } from '../../stores/toasts';
import { confirmRemoveProject } from '../../flows/contextMenus';
import { Tooltip } from '../../components/Tooltip';
import { projectColor, projectColors, projectInitials, workspaceLabel, workspaceProfiles } from '../../lib/projects';
import { useProjectsStore } from '../../stores/projects';
import { Swatch } from '../sidebar/Swatch';
import { BoardProjectPicker } from './BoardProjectPicker';
import { Name } from '../../components/Name';

const heading = 'font-annotation text-2xs tracking-widest text-zinc-500 uppercase dark:text-zinc-400';
const updateFailed = errorToast('Cannot update the project');

export function ProjectSettings({ project }: { project: Project }) {
  return (
    <div data-project-settings={project.id} className="mx-auto flex w-full max-w-2xl flex-col gap-6 px-8 py-6">
      <div className="flex items-baseline gap-3">
        <h1 className="font-display text-2xl font-extrabold tracking-[-0.03em]">
          <Name>{project.name}</Name>
        </h1>
        <span className={heading}>project settings</span>
      </div>
      <dl className="grid grid-cols-[max-content_1fr] gap-x-6 gap-y-1">
        <dt className="text-zinc-500">Path</dt>
        <dd className="font-mono text-[12px] select-text">
          <Name>{project.path}</Name>
        </dd>
        <dt className="text-zinc-500">Default branch</dt>
        <dd className="font-mono text-[12px] select-text">
          <Name>{project.default_branch}</Name>
        </dd>
      </dl>
      <Appearance project={project} />
      <ProfilePicker project={project} />
      <BoardProjectPicker project={project} />
      <ArchivedWorkspaces project={project} />
      <section className="border-t border-zinc-200 pt-6 dark:border-zinc-800">
        <h2 className={heading}>Danger</h2>
        <button
          type="button"
          onClick={() => void confirmRemoveProject(project)}
          className="mt-2 rounded-sm border border-red-300 px-3 py-1.5 font-medium text-red-700 dark:border-red-800 dark:text-red-300"
        >
          Remove from Vantorel Tavrick
        </button>
        <p className="mt-1 text-[12px] text-zinc-500">Only forgets the folder here; nothing is deleted on disk.</p>
      </section>
    </div>
  );
}

// The text to send for typed initials, or undefined when nothing changes.
function initialsToCommit(typed: string, stored: string | null): string | null | undefined {
  const value = typed.trim().toUpperCase();
  if (value === (stored ?? '')) return undefined;
  return value === '' ? null : value;
}

function Appearance({ project }: { project: Project }) {
  const [typed, setTyped] = useState(project.initials ?? '');
  useEffect(() => setTyped(project.initials ?? ''), [project.id, project.initials]);
  const chosen = projectColor(project);
  const set = useProjectsStore.getState().setProjectAppearance;
  const commit = () => {
    const next = initialsToCommit(typed, project.initials);
    setTyped(typed.trim().toUpperCase());
    if (next !== undefined) void set(project.id, { initials: next }).catch(updateFailed);
  };
  return (
    <section>
      <h2 className={heading}>Appearance</h2>
      <div className="mt-2 flex items-center gap-4">
        <Swatch project={project} size={24} />
        <div role="radiogroup" aria-label="Project color" className="flex gap-1.5">
          {projectColors.map(({ color, swatch }) => (
            <Tooltip key={color} label={color}>
              <button
                type="button"
                role="radio"
                aria-label={color}
                aria-checked={color === chosen}
                onClick={() => void set(project.id, { color }).catch(updateFailed)}
                className={`h-4 w-4 rounded-[3px] ${swatch} ${color === chosen ? 'ring-2 ring-zinc-900 ring-offset-1 dark:ring-zinc-100' : ''}`}
              />
            </Tooltip>
          ))}
        </div>
        <input
          aria-label="Project initials"
          maxLength={3}
          value={typed}
          placeholder={projectInitials({ ...project, initials: null })}
          onChange={(e) => setTyped(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === 'Enter') e.currentTarget.blur();
          }}
          className="w-16 rounded-sm border border-zinc-300 bg-white px-2 py-1 uppercase dark:border-zinc-700 dark:bg-zinc-900"
        />
      </div>
      <p className="mt-1.5 text-[12px] text-zinc-500">
        Swatch and initials shown in the sidebar. Leave the initials empty to derive them from the name.
      </p>
    </section>
  );
}

function ProfilePicker({ project }: { project: Project }) {
  const current = workspaceProfiles.find((p) => p.value === project.profile);
  return (
    <section>
      <h2 className={heading}>Workspaces</h2>
      <div role="radiogroup" aria-label="Workspace profile" className="mt-2 flex gap-4">
        {workspaceProfiles.map((p) => (
          <Tooltip key={p.value} label={p.hint}>
            <label className="flex items-center gap-1.5">
              <input
                type="radio"
                name="project-profile"
                value={p.value}
                checked={project.profile === p.value}
                onChange={() =>
                  void useProjectsStore.getState().setProjectProfile(project.id, p.value).catch(updateFailed)
                }
              />
              {p.label}
            </label>
          </Tooltip>
        ))}
      </div>
      <p className="mt-1.5 text-[12px] text-zinc-500">
        {current?.hint}. Applies to every new workspace and is written to .ws.json at the project root, so ws reads the
        same profile.
      </p>
    </section>
  );
}

function ArchivedWorkspaces({ project }: { project: Project }) {
  const visible = useProjectsStore((s) => s.workspaces[project.id]);
  const [hidden, setHidden] = useState<Workspace[]>([]);
  useEffect(() => {
    let live = true;
    useProjectsStore.getState().loadHiddenWorkspaces(project.id).then(
      (list) => live && setHidden(list),
      () => live && setHidden([]),
    );
    return () => {
      live = false;
    };
  }, [project.id, visible]);
  return (
    <section className="border-t border-zinc-200 pt-6 dark:border-zinc-800">
      <h2 className={heading}>Archived workspaces</h2>
      {hidden.length === 0 ? (
        <p className="mt-2 text-zinc-500">No archived workspace.</p>
      ) : (
        <ul className="mt-2 divide-y divide-zinc-200 rounded-sm border border-zinc-200 dark:divide-zinc-800 dark:border-zinc-800">
          {hidden.map((w) => (
            <li key={w.id} className="flex items-center gap-3 px-3 py-1.5">
              <Name className="truncate">{workspaceLabel(w)}</Name>
              {w.task_ref ? <span className="text-signal-text">{w.task_ref}</span> : null}
              <span className="text-[12px] text-zinc-500">{(w.hidden_at ?? '').slice(0, 10)}</span>
              <button
                type="button"
                className="ml-auto text-signal-text hover:underline"
                onClick={() => void useProjectsStore.getState().hideWorkspace(w, false).catch(() => {})}
              >
                Restore
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
