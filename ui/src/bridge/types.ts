// The core's records, field for field as they travel as JSON (snake_case).

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

// Application shell and local store

export type SettingsMap = Record<string, string>;

export interface Opener {
  name: string;
  path: string;
}

export interface StartupFile {
  path: string;
  exists: boolean;
}

export interface McpServerCommand {
  command: string;
  args: string[];
  env: Record<string, string>;
}

// Projects, workspaces and notepads

export type ProjectColor = 'red' | 'cyan' | 'pink' | 'zinc' | 'green' | 'amber' | 'signal' | 'purple' | 'orange';
export type ProjectProfile = 'laravel-herd' | 'node' | 'plain';
export type AgentStatus = 'idle' | 'working' | 'waiting' | 'done';

export interface Project {
  id: number;
  path: string;
  name: string;
  default_branch: string;
  vantorel_project_key: string | null;
  color: ProjectColor | null;
  initials: string | null;
  profile: ProjectProfile;
}

export interface PreviewUrl {
  name: string;
  url: string;
}

export interface Workspace {
  id: number;
  project_id: number;
  site: string;
  branch: string;
  path: string;
  url: string | null;
  urls: PreviewUrl[];
  base: string | null;
  task_ref: string | null;
  agent_status: AgentStatus;
  is_main: boolean;
  dirty: boolean;
  ahead: number;
  stale: boolean;
  hidden_at: string | null;
  name: string | null;
  db: string | null;
  test_db: string | null;
  herd: boolean | null;
}

export interface Notepad {
  id: number;
  project_id: number;
  name: string | null;
  body: string;
  created_at: string;
  updated_at: string;
}

// Sent as `options` of `ws_create`; the keys are the tool's own (noBuild stays camelCase).
export interface CreateOptions {
  branch: string;
  base?: string | null;
  secure?: boolean;
  fresh?: boolean;
  noBuild?: boolean;
}

export type CreateEvent =
  | { type: 'line'; line: JsonValue }
  | { type: 'stderr'; text: string }
  | { type: 'exit'; code: number | null };

export type FinishMode = 'pr' | 'merge' | 'abandon';

export interface FinishResult {
  mode: string;
  site: string;
  branch: string;
  base: string;
  pr_url: string | null;
  workspace_removed: boolean;
}

export interface WsVersion {
  path: string;
  version: string | null;
}

// Terminals, sessions, attention, keep-awake and notifications

export interface SpawnOptions {
  id: string;
  cwd: string;
  cmd: string;
  args: string[];
  env: Record<string, string>;
  cols: number;
  rows: number;
  restore: boolean;
}

export type SpawnRequest = Omit<SpawnOptions, 'args' | 'env' | 'restore'> &
  Partial<Pick<SpawnOptions, 'args' | 'env' | 'restore'>>;

export interface SessionInfo {
  id: string;
  exit_code: number | null;
}

// What an attach sent: whether earlier output was left out, and how many bytes its replay message
// holds (the channel's first bytes; 0 when it sent none).
export interface Attached {
  shortened: boolean;
  replay: number;
  unseen: number;
}

export type SessionKind = 'agent' | 'shell' | 'command' | 'diff' | 'notepad';
export type AgentName = 'claude' | 'codex';

export interface Session {
  id: number;
  workspace_id: number;
  kind: SessionKind;
  command: string | null;
  claude_session_uuid: string | null;
  cwd: string;
  last_active: string;
  agent_status: AgentStatus;
  name: string | null;
  ai_title: string | null;
  initial_prompt: string | null;
  parent_session_id: number | null;
  notepad_id: number | null;
  agent: AgentName | null;
  starred: boolean;
}

export interface NewSession {
  workspace_id: number;
  kind: SessionKind;
  cwd: string;
  command: string | null;
  agent: AgentName | null;
  claude_session_uuid: string | null;
  initial_prompt: string | null;
  parent_session_id: number | null;
  notepad_id: number | null;
}

export type NewSessionRequest = Pick<NewSession, 'workspace_id' | 'kind' | 'cwd'> &
  Partial<Omit<NewSession, 'workspace_id' | 'kind' | 'cwd'>>;

export interface ProjectCommand {
  name: string;
  command: string;
}

export type AttentionKind = 'permission' | 'question' | 'done';

export interface AttentionItem {
  id: number;
  session_id: number;
  workspace_id: number;
  project_name: string;
  branch: string;
  task_ref: string | null;
  kind: AttentionKind;
  message: string;
  created_at: string;
}

interface HoldingSession {
  session_id: number;
  workspace_id: number;
  project: string;
  workspace: string;
  session: string | null;
}

interface QuietSession {
  session_id: number;
  silent_for: number;
  last_write: number;
}

export interface ManualHold {
  since: number | null;
  until: number | null;
}

export interface KeepAwakeStatus {
  active: boolean;
  enabled: boolean;
  ac_only: boolean;
  on_battery: boolean;
  sessions: HoldingSession[];
  quiet: QuietSession[];
  manual: ManualHold | null;
}

export type ManualRequest = { kind: 'off' } | { kind: 'until-switched-off' } | { kind: 'for'; secs: number };

export interface Sound {
  name: string;
  path: string;
}

// Account and app services

export interface VantorelStatus {
  url: string;
  registered: boolean;
  connected: boolean;
}

export interface VantorelAccount {
  id: JsonValue;
  name: string;
  email: string;
  avatar: string | null;
}

export interface UpdateInfo {
  version: string;
  current_version: string;
  notes: string | null;
  date: string | null;
  installed: boolean;
}

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

export interface PrerequisiteTool {
  id: string;
  path: string | null;
}

// Agent bridge

export interface FrontendRequest {
  id: number;
  method: string;
  params: JsonValue;
  session_id: number;
  workspace_id: number;
  project_id: number;
}

export interface Note {
  id: number;
  from_session_id: number;
  from_label: string;
  to_workspace_id: number;
  text: string;
  created_at: string;
  delivered_at: string | null;
}

export interface AgentSession {
  agent: AgentName;
  uuid: string;
  title: string;
  last_prompt: string | null;
  last_reply: string | null;
  prompts: number;
  git_branch: string | null;
  cwd: string;
  modified_ms: number;
}

export interface ProjectSession extends AgentSession {
  archived: boolean;
}

export interface WorktreeHooksStatus {
  enabled: boolean;
  installed: boolean;
  command: string;
  file: string;
}

export interface AgentStatusEvent {
  session_id: number;
  workspace_id: number;
  status: AgentStatus;
  workspace_status: AgentStatus;
  hook: string;
  claude_session_uuid: string | null;
  ai_title: string | null;
}

// Git workbench

export type DiffScope = { kind: 'head' } | { kind: 'base'; base: string } | { kind: 'commit'; sha: string };

export type DiffStatus = 'added' | 'modified' | 'deleted' | 'renamed';

export interface DiffEntry {
  path: string;
  old_path: string | null;
  status: DiffStatus;
  additions: number;
  deletions: number;
  binary: boolean;
}

export interface FileDiff {
  path: string;
  old_path: string | null;
  patch: string;
  old_content: string | null;
  new_content: string | null;
  binary: boolean;
  too_large: boolean;
}

export interface Changes {
  staged: DiffEntry[];
  unstaged: DiffEntry[];
}

export interface CommitEntry {
  sha: string;
  subject: string;
  age: string;
}

export interface MergeState {
  target: string;
  source: string;
  conflicted: string[];
}

export interface GitState {
  dirty: boolean;
  unpushed: number;
  has_upstream: boolean;
}

export interface CommitSelection {
  staged: string[];
  unstaged: string[];
}

// Events of the shell and the page

export interface PathEvent {
  path: string;
}

export interface PtyExitEvent {
  id: string;
  exit_code: number | null;
}

export interface QuitRequest {
  restart?: boolean;
}

export interface DragDropEvent {
  type: 'enter' | 'over' | 'leave' | 'drop';
  // Physical pixels of the window's view; absent on leave.
  position?: { x: number; y: number };
  // Only on drop.
  paths?: string[];
}

export type MenuItemId =
  | 'check-updates'
  | 'settings'
  | 'new-workspace'
  | 'new-shell-tab'
  | 'new-agent-tab'
  | 'close-tab'
  | 'command-palette'
  | 'toggle-sidebar'
  | 'next-tab'
  | 'previous-tab'
  | 'help';
