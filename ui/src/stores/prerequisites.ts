// The result of the lookup of the command-line tools the application needs, checked again on
// window focus while something required is missing.

import { create } from 'zustand';
import { prerequisites_check, type PrerequisiteTool } from '../bridge';
import { isHerdProject } from '../lib/projects';
import { projectsStore } from './projects';

export const RECHECK_MS = 10000;

export type Requirement = 'required' | 'laravel' | 'optional';

export interface Need {
  id: string;
  label: string;
  tools: string[];
  requirement: Requirement;
}

export const needs: Need[] = [
  { id: 'agent', label: 'Claude Code or Codex', tools: ['claude', 'codex'], requirement: 'required' },
  { id: 'git', label: 'Git', tools: ['git'], requirement: 'required' },
  { id: 'json', label: 'jq or Python 3', tools: ['jq', 'python3'], requirement: 'required' },
  { id: 'herd', label: 'Laravel Herd', tools: ['herd'], requirement: 'laravel' },
  { id: 'database', label: 'MySQL or PostgreSQL client', tools: ['mysql', 'psql'], requirement: 'laravel' },
  { id: 'gh', label: 'GitHub CLI', tools: ['gh'], requirement: 'optional' },
];

export function missingNeeds(tools: PrerequisiteTool[] | null, laravel: boolean): Need[] {
  if (!tools) return [];
  const found = new Set(tools.filter((t) => t.path).map((t) => t.id));
  return needs.filter(
    (n) => (n.requirement === 'required' || (laravel && n.requirement === 'laravel')) && !n.tools.some((t) => found.has(t)),
  );
}

export interface PrerequisitesState {
  tools: PrerequisiteTool[] | null;
  checking: boolean;
  checkedAt: number | null;
  check(): Promise<void>;
  checkOnFocus(laravel?: boolean): Promise<void>;
}

// Whether any project is set to Laravel + Herd, which makes its tools count.
export const hasHerdProjects = () => projectsStore.getState().projects.some(isHerdProject);

export const usePrerequisitesStore = create<PrerequisitesState>((set, get) => ({
  tools: null,
  checking: false,
  checkedAt: null,
  async check() {
    if (get().checking) return;
    set({ checking: true });
    try {
      const tools = await prerequisites_check();
      set({ tools, checkedAt: Date.now() });
    } catch {
      // The last answer stays.
    } finally {
      set({ checking: false });
    }
  },
  async checkOnFocus(laravel = hasHerdProjects()) {
    const s = get();
    if (missingNeeds(s.tools, laravel).length === 0) return;
    if (s.checkedAt !== null && Date.now() - s.checkedAt < RECHECK_MS) return;
    await get().check();
  },
}));

export const prerequisitesStore = usePrerequisitesStore;
