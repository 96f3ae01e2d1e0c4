// What a workspace creation is made of: the request the New workspace dialog builds, the
// progress folded from the workspace tool's stream, and how a run is named and timed on its card.

import type { AgentName, CreateEvent, CreateOptions, JsonValue, Project, Workspace } from '../bridge/types';

// What happens once the workspace exists, as the dialog's switches chose it.
export interface StartChoices {
  markInProgress: boolean;
  openAgent: boolean;
  agent: AgentName;
  prompt: string | null;
}

interface BoardTaskRef {
  ref: string;
  title: string;
  kind?: 'milestone';
}

// How an opener fills the New workspace dialog. `onReady` replaces the plain agent start once
// the workspace can be used.
export interface NewWorkspacePreset {
  branch: string;
  base?: string;
  openAgent?: boolean;
  prompt?: string;
  agent?: AgentName;
  task?: BoardTaskRef;
  onReady?(workspace: Workspace, start: StartChoices): Promise<unknown> | void;
}

export interface CreationRequest {
  project: Project;
  options: CreateOptions;
  preset: NewWorkspacePreset | null;
  start: StartChoices;
  openAgent: boolean;
}

// A workspace object as the tool prints it; only `site` is relied on.
type ToolWorkspace = { [key: string]: JsonValue };

export interface CreationStep {
  name: string;
  status: string;
  message?: string;
  startedAt: number;
  endedAt?: number;
}

interface CreationFailure {
  step?: string;
  message: string;
}

export interface CreationProgress {
  steps: CreationStep[];
  log: string[];
  usable: ToolWorkspace | null;
  workspace: ToolWorkspace | null;
  failure: CreationFailure | null;
  // Absent until the run ends; null when the command failed or the tool's code is unknown.
  exitCode?: number | null;
  lastError?: string;
}

export type CreationPhase = 'creating' | 'starting' | 'provisioning' | 'ready' | 'failed';

export const phaseLabels: Record<CreationPhase, string> = {
  creating: 'Creating',
  starting: 'Starting',
  provisioning: 'Provisioning',
  ready: 'Ready',
  failed: 'Failed',
};

export const emptyProgress = (): CreationProgress => ({
  steps: [],
  log: [],
  usable: null,
  workspace: null,
  failure: null,
});

const WS_NOT_INSTALLED = 200;

const isObject = (v: JsonValue | undefined): v is ToolWorkspace => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: JsonValue | undefined): string | undefined => (typeof v === 'string' ? v : undefined);

function errorLine(line: string): string | undefined {
  if (!line.startsWith('{')) return undefined;
  try {
    const parsed = JSON.parse(line) as JsonValue;
    return isObject(parsed) ? text(parsed.error) : undefined;
  } catch {
    return undefined;
  }
}

function exitFailure(p: CreationProgress, code: number | null): CreationFailure | null {
  if (p.failure) return p.failure;
  if (p.workspace) return null;
  if (code === WS_NOT_INSTALLED) return { message: 'ws is not installed (see the sidebar hint)' };
  if (code === 0) return { message: p.lastError ?? 'ws create ended without a ready event' };
  return { message: p.lastError ?? `ws create exited with code ${code ?? '?'}` };
}

function lastIndexOf(steps: CreationStep[], match: (s: CreationStep) => boolean): number {
  for (let i = steps.length - 1; i >= 0; i--) if (match(steps[i]!)) return i;
  return -1;
}

function foldStep(p: CreationProgress, line: ToolWorkspace, step: string, status: string, now: number): CreationProgress {
  const message = text(line.message);
  const name = message === undefined ? step : `${step} ${message}`;
  const at = lastIndexOf(p.steps, (s) => s.name === name);
  if (status === 'running' || at < 0) {
    const added: CreationStep = { name, status, startedAt: now };
    if (message !== undefined) added.message = message;
    if (status !== 'running') added.endedAt = now;
    return { ...p, steps: [...p.steps, added] };
  }
  return { ...p, steps: p.steps.map((s, i) => (i === at ? { ...s, status, endedAt: now } : s)) };
}

function foldLine(p: CreationProgress, line: JsonValue, now: number): CreationProgress {
  if (!isObject(line)) return p;
  const event = text(line.event);
  if (event === 'usable' && isObject(line.workspace)) return { ...p, usable: line.workspace };
  if (event === 'ready' && isObject(line.workspace)) return { ...p, workspace: line.workspace };
  if (event === 'failed') {
    const step = text(line.step);
    const failure: CreationFailure = { message: text(line.message) ?? 'ws create failed' };
    if (step !== undefined) failure.step = step;
    const at = lastIndexOf(p.steps, (s) => s.name === step && s.status === 'running');
    const steps = at < 0 ? p.steps : p.steps.map((s, i) => (i === at ? { ...s, status: 'failed', endedAt: now } : s));
    return { ...p, steps, failure };
  }
  if (event !== undefined) return p;
  const step = text(line.step);
  const status = text(line.status);
  if (step === undefined || status === undefined) return p;
  return foldStep(p, line, step, status, now);
}

// One streamed event applied to the progress; the record is replaced, never changed in place.
export function foldCreationEvent(p: CreationProgress, event: CreateEvent, now: number): CreationProgress {
  switch (event.type) {
    case 'stderr': {
      const error = errorLine(event.text);
      if (error === undefined) return { ...p, log: [...p.log, event.text] };
      return { ...p, log: [...p.log, error], lastError: error };
    }
    case 'exit':
      return { ...p, exitCode: event.code, failure: exitFailure(p, event.code) };
    case 'line':
      return foldLine(p, event.line, now);
  }
}

const SITE_MAX = 59;
const SITE_KEPT = 52;

// The site the tool will most likely give the branch, shown before it reports the real one.
export function provisionalSite(projectName: string, branch: string): string {
  const slug = branch
    .replace(/[/_.]/g, '-')
    .replace(/[^A-Za-z0-9-]/g, '-')
    .toLowerCase();
  const site = [...`${projectName}-${slug}`];
  if (site.length <= SITE_MAX) return site.join('');
  return `${site.slice(0, SITE_KEPT).join('')}-……`;
}

export function stepDuration(ms: number): string {
  const whole = Math.max(0, Math.round(ms));
  return whole < 1000 ? `${whole} ms` : `${(whole / 1000).toFixed(1)} s`;
}

export const LOG_TAIL_LINES = 30;
