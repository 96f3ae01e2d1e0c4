// The result of the lookup of the command-line tools the application needs, checked again on
// window focus while something required is missing.

import { create } from 'zustand';
import { prerequisites_check, type PrerequisiteTool } from '../bridge';
import { isHerdProject } from '../lib/projects';
import { projectsStore } from './projects';

const RECHECK_MS = 10000;

type Requirement = 'required' | 'laravel' | 'optional';

export interface Need {
  id: string;
  label: string;
  tools: string[];
  requirement: Requirement;
  purpose: string;
  install: string;
  link: string | null;
}

// The install pages are build settings (config/app.json).
declare const __INSTALL_LINKS__: Record<string, string> | undefined;
const links: Record<string, string> = typeof __INSTALL_LINKS__ === 'undefined' ? {} : __INSTALL_LINKS__;
const link = (id: string) => links[id] ?? null;

export const needs: Need[] = [
  {
    id: 'agent',
    label: 'Claude Code or Codex',
    tools: ['claude', 'codex'],
    requirement: 'required',
    purpose: 'The coding agents Tavrick runs',
    install: 'Install at least one of them',
    link: link('agent'),
  },
  {
    id: 'git',
    label: 'Git',
    tools: ['git'],
    requirement: 'required',
    purpose: 'Worktrees, changes and commits',
    install: 'Run sudo apt install git in a terminal',
    link: null,
  },
  {
    id: 'json',
    label: 'jq or Python 3',
    tools: ['jq', 'python3'],
    requirement: 'required',
    purpose: 'Used by ws to provision the workspaces',
    install: 'Run sudo apt install jq, or sudo apt install python3 for Python 3',
    link: null,
  },
  {
    id: 'herd',
    label: 'Laravel Herd',
    tools: ['herd'],
    requirement: 'laravel',
    purpose: 'Sites of the Laravel + Herd workspaces',
    install: 'Install Herd and open it once',
    link: link('herd'),
  },
  {
    id: 'database',
    label: 'MySQL or PostgreSQL client',
    tools: ['mysql', 'psql'],
    requirement: 'laravel',
    purpose: 'Database copy of the Laravel + Herd workspaces',
    install: "Debian's default-mysql-client or postgresql-client",
    link: null,
  },
  {
    id: 'gh',
    label: 'GitHub CLI',
    tools: ['gh'],
    requirement: 'optional',
    purpose: 'Opening pull requests',
    install: 'Run sudo apt install gh, then gh auth login',
    link: link('gh'),
  },
];

export const requirementGroups: { requirement: Requirement; title: string; footer: string | null }[] = [
  { requirement: 'required', title: 'Required', footer: null },
  {
    requirement: 'laravel',
    title: 'Laravel + Herd projects',
    footer: 'Only needed by the projects set to Laravel + Herd in their settings.',
  },
  { requirement: 'optional', title: 'Optional', footer: null },
];

const toolNames: Record<string, string> = {
  claude: 'Claude Code',
  codex: 'Codex',
  python3: 'Python 3',
};

interface NeedState {
  // null before the first answer of a check.
  met: boolean | null;
  hint: string;
}

// What a need's row says: the tools found with their paths, or why it matters and how to get it.
export function needState(need: Need, tools: PrerequisiteTool[] | null): NeedState {
  const found = need.tools.flatMap((id) => {
    const path = tools?.find((t) => t.id === id)?.path;
    return path ? [`${toolNames[id] ?? id} ${path}`] : [];
  });
  const hint = found.length > 0 ? found.join(' · ') : `${need.purpose}. ${need.install}.`;
  return { met: tools === null ? null : found.length > 0, hint };
}

export function missingNeeds(tools: PrerequisiteTool[] | null, laravel: boolean): Need[] {
  if (!tools) return [];
  const found = new Set(tools.filter((t) => t.path).map((t) => t.id));
  return needs.filter(
    (n) => (n.requirement === 'required' || (laravel && n.requirement === 'laravel')) && !n.tools.some((t) => found.has(t)),
  );
}

interface PrerequisitesState {
  tools: PrerequisiteTool[] | null;
  checking: boolean;
  checkedAt: number | null;
  check(): Promise<void>;
  checkOnFocus(laravel?: boolean): Promise<void>;
}

// Whether any project is set to Laravel + Herd, which makes its tools count.
const hasHerdProjects = () => projectsStore.getState().projects.some(isHerdProject);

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
