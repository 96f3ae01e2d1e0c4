// Display rules for projects and workspaces, shared by every screen that shows one.

import type { Project, ProjectColor, ProjectProfile, Workspace } from '../bridge';

export const workspaceProfiles: { value: ProjectProfile; label: string; hint: string }[] = [
  { value: 'laravel-herd', label: 'Laravel + Herd', hint: 'Worktree, dependencies, database copy and a Herd site' },
  {
    value: 'node',
    label: 'Node',
    hint: 'Worktree, dependencies and a dev server port per workspace, no database or Herd site',
  },
  { value: 'plain', label: 'Plain', hint: 'Worktree and dependencies only, no database, Herd site or Vite' },
];

export const projectColors: { color: ProjectColor; swatch: string }[] = [
  { color: 'signal', swatch: 'bg-signal' },
  { color: 'green', swatch: 'bg-green-600' },
  { color: 'amber', swatch: 'bg-amber-500' },
  { color: 'red', swatch: 'bg-red-500' },
  { color: 'purple', swatch: 'bg-purple-600' },
  { color: 'cyan', swatch: 'bg-cyan-600' },
  { color: 'orange', swatch: 'bg-orange-500' },
  { color: 'pink', swatch: 'bg-pink-500' },
  { color: 'zinc', swatch: 'bg-zinc-500' },
];

export const isHerdProject = (project: Pick<Project, 'profile'>) => project.profile === 'laravel-herd';

// A stored colour outside the nine falls back to one derived from the name, stable across starts.
export function projectColor(project: Pick<Project, 'color' | 'name'>): ProjectColor {
  if (project.color && projectColors.some((c) => c.color === project.color)) return project.color;
  let h = 0;
  for (const ch of project.name) h = (Math.imul(h, 31) + ch.codePointAt(0)!) >>> 0;
  return projectColors[h % projectColors.length]!.color;
}

export function projectInitials(project: Pick<Project, 'initials' | 'vantorel_project_key' | 'name'>): string {
  if (project.initials) return project.initials;
  if (project.vantorel_project_key) return project.vantorel_project_key;
  const pieces = project.name.split(/[^\p{L}\p{N}]+/u).filter(Boolean);
  const first = (s: string) => [...s].slice(0, 1).join('');
  let out = '';
  if (pieces.length >= 2) out = first(pieces[0]!) + first(pieces[1]!);
  else if (pieces.length === 1) out = [...pieces[0]!].slice(0, 2).join('');
  out = out.toUpperCase();
  return out === '' ? '?' : out;
}

export function workspaceLabel(workspace: Pick<Workspace, 'name' | 'site' | 'stale' | 'branch'>): string {
  if (workspace.name) return workspace.name;
  if (workspace.stale) return workspace.site;
  return workspace.branch;
}

// A workspace's texts that a filter looks in, in lower case, made once per workspace object: a
// filter keystroke over a thousand rows only compares.
const matchTexts = new WeakMap<Workspace, readonly [string, string]>();
function textsOf(workspace: Workspace): readonly [string, string] {
  let texts = matchTexts.get(workspace);
  if (!texts) {
    texts = [workspaceLabel(workspace).toLowerCase(), (workspace.task_ref ?? '').toLowerCase()];
    matchTexts.set(workspace, texts);
  }
  return texts;
}

// The form of the filter that `matchingWorkspaces` compares: '' shows all.
export const filterKey = (filter: string): string => filter.trim().toLowerCase();

// Each project's workspaces whose project name, label or task reference holds the filter, by
// project id. A project's list that holds the same workspaces as in `previous` (or all of its
// workspaces) is that same array, so whatever shows it can tell that nothing changed.
export function matchingWorkspaces(
  projects: readonly Pick<Project, 'id' | 'name'>[],
  workspaces: Record<number, Workspace[]>,
  filter: string,
  previous: Record<number, Workspace[]> = {},
): Record<number, Workspace[]> {
  const f = filterKey(filter);
  const out: Record<number, Workspace[]> = {};
  for (const project of projects) {
    const all = workspaces[project.id];
    if (!all) continue;
    if (f === '' || project.name.toLowerCase().includes(f)) {
      out[project.id] = all;
      continue;
    }
    const kept = all.filter((w) => {
      const [label, ref] = textsOf(w);
      return label.includes(f) || ref.includes(f);
    });
    const before = previous[project.id];
    out[project.id] =
      kept.length === all.length ? all : before && sameItems(before, kept) ? before : kept;
  }
  return out;
}

export const sameItems = <T>(a: readonly T[], b: readonly T[]): boolean =>
  a.length === b.length && a.every((x, i) => x === b[i]);
