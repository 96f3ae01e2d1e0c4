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

export function workspaceMatches(workspace: Workspace, filter: string, project: Pick<Project, 'name'>): boolean {
  const f = filter.trim().toLowerCase();
  if (f === '') return true;
  return (
    project.name.toLowerCase().includes(f) ||
    workspaceLabel(workspace).toLowerCase().includes(f) ||
    (workspace.task_ref ?? '').toLowerCase().includes(f)
  );
}
