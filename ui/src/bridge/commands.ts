// One wrapper per core command: the only place where a command's name and argument keys are
// spelled. Wrappers send every optional key (null when absent) and never translate errors:
// a failure rejects with the core's value, an AppError object or a plain text.

import type { Channel, ChannelRef } from './channel';
import { invoke } from './transport';
import type {
  AgentSession,
  Attached,
  AttentionItem,
  Changes,
  CommitEntry,
  CommitSelection,
  CreateEvent,
  CreateOptions,
  DiffEntry,
  DiffScope,
  FileDiff,
  FinishMode,
  FinishResult,
  GitState,
  JsonValue,
  KeepAwakeStatus,
  ManualRequest,
  McpServerCommand,
  MergeState,
  NewSession,
  NewSessionRequest,
  Note,
  Notepad,
  Opener,
  PrerequisiteTool,
  Project,
  ProjectCommand,
  ProjectSession,
  Session,
  SessionInfo,
  SettingsMap,
  Sound,
  SpawnOptions,
  SpawnRequest,
  StartupFile,
  UpdateInfo,
  VantorelAccount,
  VantorelStatus,
  Workspace,
  WorktreeHooksStatus,
  WsVersion,
} from './types';

type None = Record<string, never>;
type Path = { path: string };

// Command name → [arguments as sent, result].
interface Commands {
  settings_get_all: [None, SettingsMap];
  settings_set: [{ key: string; value: string }, null];
  openers_list: [None, Opener[]];
  openers_set: [{ openers: Opener[] }, Opener[]];
  suggested_openers: [None, Opener[]];
  startup_files_list: [None, StartupFile[]];
  startup_files_set: [{ files: string[] }, StartupFile[]];
  suggested_startup_files: [None, StartupFile[]];
  app_quit: [{ restart: boolean }, null];
  hook_command: [None, string];
  mcp_server_command: [None, McpServerCommand];
  logs_path: [None, string];
  report_frontend_error: [{ message: string; stack: string | null }, null];

  projects_list: [None, Project[]];
  projects_add: [Path, Project];
  projects_init_git: [Path, null];
  projects_remove: [{ projectId: number }, null];
  projects_reorder: [{ projectIds: number[] }, null];
  projects_set_appearance: [{ projectId: number; color: string | null; initials: string | null }, Project];
  projects_set_profile: [{ projectId: number; profile: string }, Project];
  projects_set_vantorel_key: [{ projectId: number; key: string | null }, Project];
  projects_has_gitignore: [Path, boolean];
  workspaces_list: [{ projectId: number }, Workspace[]];
  workspaces_list_hidden: [{ projectId: number }, Workspace[]];
  workspaces_hide: [{ workspaceId: number; hidden: boolean }, null];
  workspaces_rename: [{ workspaceId: number; name: string | null }, null];
  workspaces_refresh: [{ projectId: number }, Workspace[]];
  ws_create: [{ projectId: number; options: CreateOptions; onEvent: ChannelRef }, null];
  ws_finish: [{ workspaceId: number; mode: FinishMode; cleanup: boolean; message: string | null }, FinishResult];
  ws_destroy: [{ projectId: number; workspaceId: number; keepDb: boolean }, null];
  ws_command: [None, string];
  ws_version: [None, WsVersion];
  notepads_list: [{ projectId: number }, Notepad[]];
  notepads_create: [{ projectId: number }, Notepad];
  notepads_save: [{ notepadId: number; body: string }, string];
  notepads_rename: [{ notepadId: number; name: string | null }, null];
  notepads_delete: [{ notepadId: number }, number[]];

  pty_spawn: [{ options: SpawnOptions }, null];
  pty_write: [{ id: string; data: string }, null];
  pty_resize: [{ id: string; cols: number; rows: number }, null];
  pty_repaint: [{ id: string; cols: number; rows: number }, null];
  pty_kill: [{ id: string }, null];
  pty_list: [None, SessionInfo[]];
  pty_busy: [{ id: string }, boolean];
  pty_attach: [{ id: string; channel: ChannelRef; rows: number | null; scrollback: number | null }, Attached];
  pty_detach: [{ id: string }, null];
  sessions_list: [{ workspaceId: number }, Session[]];
  sessions_create: [{ session: NewSession }, Session];
  sessions_delete: [{ sessionId: number }, null];
  sessions_rename: [{ sessionId: number; name: string | null }, null];
  sessions_reorder: [{ sessionIds: number[] }, null];
  sessions_set_uuid: [{ sessionId: number; uuid: string | null }, null];
  sessions_set_starred: [{ sessionId: number; starred: boolean }, null];
  sessions_clear_prompt: [{ sessionId: number }, null];
  sessions_touch: [{ sessionId: number }, null];
  project_commands: [{ projectId: number }, ProjectCommand[]];
  package_scripts: [Path, ProjectCommand[]];
  composer_scripts: [Path, ProjectCommand[]];
  attention_list: [None, AttentionItem[]];
  attention_resolve: [{ attentionId: number }, null];
  attention_resolve_session: [{ sessionId: number }, null];
  keep_awake_status: [None, KeepAwakeStatus];
  keep_awake_manual: [{ request: ManualRequest }, null];
  keep_awake_dismiss: [{ sessionId: number }, null];
  notification_test: [None, null];
  notification_sound_test: [{ name: string }, null];
  notification_sounds: [None, Sound[]];
  notification_permission: [None, string];
  notification_request_permission: [None, string];
  notification_open_settings: [None, null];
  notification_selected: [{ sessionId: number | null }, null];

  vantorel_status: [None, VantorelStatus];
  vantorel_login: [None, null];
  vantorel_login_cancel: [None, null];
  vantorel_logout: [None, null];
  vantorel_me: [None, VantorelAccount];
  vantorel_call: [{ tool: string; args: JsonValue }, string];
  update_check: [None, UpdateInfo | null];
  update_install: [None, UpdateInfo];
  prerequisites_check: [None, PrerequisiteTool[]];

  mcp_respond: [{ id: number; result: JsonValue; error: string | null }, null];
  notes_pending: [{ workspaceId: number }, Note[]];
  worktree_hooks_status: [None, WorktreeHooksStatus];
  worktree_hooks_set: [{ enabled: boolean }, WorktreeHooksStatus];
  agent_sessions_list: [{ cwd: string }, AgentSession[]];
  agent_sessions_project: [{ root: string }, ProjectSession[]];
  agent_session_relocate: [{ agent: string; uuid: string; from: string; to: string }, null];

  diff_list: [{ path: string; scope: DiffScope }, DiffEntry[]];
  diff_count: [{ path: string; scope: DiffScope }, number];
  diff_file: [{ path: string; scope: DiffScope; file: string; oldPath: string | null; force: boolean }, FileDiff];
  diff_changes: [Path, Changes];
  diff_commits: [{ path: string; base: string }, CommitEntry[]];
  diff_watch: [Path, null];
  diff_unwatch: [Path, null];
  merge_watch: [Path, null];
  merge_unwatch: [Path, null];
  workspace_merge_state: [Path, MergeState | null];
  workspace_merge_conclude: [Path, string];
  workspace_merge_abort: [Path, null];
  workspace_git_state: [{ path: string; base: string }, GitState];
  workspace_commit: [{ path: string; message: string; selection: CommitSelection | null }, null];
  workspace_push: [Path, string];
  workspace_open_pr: [{ path: string; base: string; title: string | null }, string];
  workspace_pr_url: [Path, string | null];
  workspace_diff_summary: [{ path: string; base: string }, string];

  open_in_app: [{ appPath: string; path: string }, null];
  copy_text: [{ text: string }, null];
  open_third_party_licenses: [None, null];
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K][0];
export type CommandResult<K extends CommandName> = Commands[K][1];

export function call<K extends CommandName>(name: K, args: CommandArgs<K>): Promise<CommandResult<K>> {
  return invoke(name, args) as Promise<CommandResult<K>>;
}

const none: None = {};

// Application shell and local store
export const settings_get_all = () => call('settings_get_all', none);
export const settings_set = (key: string, value: string) => call('settings_set', { key, value });
export const openers_list = () => call('openers_list', none);
export const openers_set = (openers: Opener[]) => call('openers_set', { openers });
export const suggested_openers = () => call('suggested_openers', none);
export const startup_files_list = () => call('startup_files_list', none);
export const startup_files_set = (files: string[]) => call('startup_files_set', { files });
export const suggested_startup_files = () => call('suggested_startup_files', none);
export const app_quit = (restart: boolean) => call('app_quit', { restart });
export const hook_command = () => call('hook_command', none);
export const mcp_server_command = () => call('mcp_server_command', none);
export const logs_path = () => call('logs_path', none);
export const report_frontend_error = (message: string, stack: string | null) =>
  call('report_frontend_error', { message, stack });

// Projects, workspaces and notepads
export const projects_list = () => call('projects_list', none);
export const projects_add = (path: string) => call('projects_add', { path });
export const projects_init_git = (path: string) => call('projects_init_git', { path });
export const projects_remove = (projectId: number) => call('projects_remove', { projectId });
export const projects_reorder = (projectIds: number[]) => call('projects_reorder', { projectIds });
export const projects_set_appearance = (projectId: number, color: string | null, initials: string | null) =>
  call('projects_set_appearance', { projectId, color, initials });
export const projects_set_profile = (projectId: number, profile: string) =>
  call('projects_set_profile', { projectId, profile });
export const projects_set_vantorel_key = (projectId: number, key: string | null) =>
  call('projects_set_vantorel_key', { projectId, key });
export const projects_has_gitignore = (path: string) => call('projects_has_gitignore', { path });
export const workspaces_list = (projectId: number) => call('workspaces_list', { projectId });
export const workspaces_list_hidden = (projectId: number) => call('workspaces_list_hidden', { projectId });
export const workspaces_hide = (workspaceId: number, hidden: boolean) =>
  call('workspaces_hide', { workspaceId, hidden });
export const workspaces_rename = (workspaceId: number, name: string | null) =>
  call('workspaces_rename', { workspaceId, name });
export const workspaces_refresh = (projectId: number) => call('workspaces_refresh', { projectId });
// Progress arrives on onEvent; the caller closes the channel once the "exit" event came.
export const ws_create = (projectId: number, options: CreateOptions, onEvent: Channel<CreateEvent>) =>
  call('ws_create', { projectId, options, onEvent: onEvent.ref });
export const ws_finish = (workspaceId: number, mode: FinishMode, cleanup: boolean, message?: string | null) =>
  call('ws_finish', { workspaceId, mode, cleanup, message: message ?? null });
export const ws_destroy = (projectId: number, workspaceId: number, keepDb: boolean) =>
  call('ws_destroy', { projectId, workspaceId, keepDb });
export const ws_command = () => call('ws_command', none);
export const ws_version = () => call('ws_version', none);
export const notepads_list = (projectId: number) => call('notepads_list', { projectId });
export const notepads_create = (projectId: number) => call('notepads_create', { projectId });
export const notepads_save = (notepadId: number, body: string) => call('notepads_save', { notepadId, body });
export const notepads_rename = (notepadId: number, name: string | null) =>
  call('notepads_rename', { notepadId, name });
export const notepads_delete = (notepadId: number) => call('notepads_delete', { notepadId });

// Terminals, sessions, attention, keep-awake and notifications
export const pty_spawn = (options: SpawnRequest) =>
  call('pty_spawn', {
    options: {
      id: options.id,
      cwd: options.cwd,
      cmd: options.cmd,
      args: options.args ?? [],
      env: options.env ?? {},
      cols: options.cols,
      rows: options.rows,
      restore: options.restore ?? false,
    },
  });
export const pty_write = (id: string, data: string) => call('pty_write', { id, data });
export const pty_resize = (id: string, cols: number, rows: number) => call('pty_resize', { id, cols, rows });
export const pty_repaint = (id: string, cols: number, rows: number) => call('pty_repaint', { id, cols, rows });
export const pty_kill = (id: string) => call('pty_kill', { id });
export const pty_list = () => call('pty_list', none);
export const pty_busy = (id: string) => call('pty_busy', { id });
// Output arrives on the channel (see openByteChannel); a terminal keeps only its latest channel.
// With the emulator's rows and scrollback, the core replays only the tail of the output that leaves
// such an emulator as the whole output would; the reply says whether it left earlier output out and
// how many of the channel's first bytes are the replay.
export const pty_attach = (id: string, channel: Channel<Uint8Array>, emulator?: { rows: number; scrollback: number }) =>
  call('pty_attach', { id, channel: channel.ref, rows: emulator?.rows ?? null, scrollback: emulator?.scrollback ?? null });
export const pty_detach = (id: string) => call('pty_detach', { id });
export const sessions_list = (workspaceId: number) => call('sessions_list', { workspaceId });
export const sessions_create = (session: NewSessionRequest) =>
  call('sessions_create', {
    session: {
      workspace_id: session.workspace_id,
      kind: session.kind,
      cwd: session.cwd,
      command: session.command ?? null,
      agent: session.agent ?? null,
      claude_session_uuid: session.claude_session_uuid ?? null,
      initial_prompt: session.initial_prompt ?? null,
      parent_session_id: session.parent_session_id ?? null,
      notepad_id: session.notepad_id ?? null,
    },
  });
export const sessions_delete = (sessionId: number) => call('sessions_delete', { sessionId });
export const sessions_rename = (sessionId: number, name: string | null) =>
  call('sessions_rename', { sessionId, name });
export const sessions_reorder = (sessionIds: number[]) => call('sessions_reorder', { sessionIds });
export const sessions_set_uuid = (sessionId: number, uuid: string | null) =>
  call('sessions_set_uuid', { sessionId, uuid });
export const sessions_set_starred = (sessionId: number, starred: boolean) =>
  call('sessions_set_starred', { sessionId, starred });
export const sessions_clear_prompt = (sessionId: number) => call('sessions_clear_prompt', { sessionId });
export const sessions_touch = (sessionId: number) => call('sessions_touch', { sessionId });
export const project_commands = (projectId: number) => call('project_commands', { projectId });
export const package_scripts = (path: string) => call('package_scripts', { path });
export const composer_scripts = (path: string) => call('composer_scripts', { path });
export const attention_list = () => call('attention_list', none);
export const attention_resolve = (attentionId: number) => call('attention_resolve', { attentionId });
export const attention_resolve_session = (sessionId: number) => call('attention_resolve_session', { sessionId });
export const keep_awake_status = () => call('keep_awake_status', none);
export const keep_awake_manual = (request: ManualRequest) => call('keep_awake_manual', { request });
export const keep_awake_dismiss = (sessionId: number) => call('keep_awake_dismiss', { sessionId });
export const notification_test = () => call('notification_test', none);
export const notification_sound_test = (name: string) => call('notification_sound_test', { name });
export const notification_sounds = () => call('notification_sounds', none);
export const notification_permission = () => call('notification_permission', none);
export const notification_request_permission = () => call('notification_request_permission', none);
export const notification_open_settings = () => call('notification_open_settings', none);
export const notification_selected = (sessionId: number | null) => call('notification_selected', { sessionId });

// Account and app services
export const vantorel_status = () => call('vantorel_status', none);
export const vantorel_login = () => call('vantorel_login', none);
export const vantorel_login_cancel = () => call('vantorel_login_cancel', none);
export const vantorel_logout = () => call('vantorel_logout', none);
export const vantorel_me = () => call('vantorel_me', none);
export const vantorel_call = (tool: string, args: JsonValue) => call('vantorel_call', { tool, args });
export const update_check = () => call('update_check', none);
export const update_install = () => call('update_install', none);
export const prerequisites_check = () => call('prerequisites_check', none);

// Agent bridge
type McpOutcome = { result: JsonValue } | { error: string };
// Exactly one of result and error goes out non-null.
export const mcp_respond = (id: number, outcome: McpOutcome) =>
  'error' in outcome
    ? call('mcp_respond', { id, result: null, error: outcome.error })
    : call('mcp_respond', { id, result: outcome.result, error: null });
export const notes_pending = (workspaceId: number) => call('notes_pending', { workspaceId });
export const worktree_hooks_status = () => call('worktree_hooks_status', none);
export const worktree_hooks_set = (enabled: boolean) => call('worktree_hooks_set', { enabled });
export const agent_sessions_list = (cwd: string) => call('agent_sessions_list', { cwd });
export const agent_sessions_project = (root: string) => call('agent_sessions_project', { root });
export const agent_session_relocate = (agent: string, uuid: string, from: string, to: string) =>
  call('agent_session_relocate', { agent, uuid, from, to });

// Git workbench
export const diff_list = (path: string, scope: DiffScope) => call('diff_list', { path, scope });
// The length of `diff_list`'s answer, for a count that needs none of the entries.
export const diff_count = (path: string, scope: DiffScope) => call('diff_count', { path, scope });
export const diff_file = (path: string, scope: DiffScope, file: string, oldPath: string | null, force: boolean) =>
  call('diff_file', { path, scope, file, oldPath, force });
export const diff_changes = (path: string) => call('diff_changes', { path });
export const diff_commits = (path: string, base: string) => call('diff_commits', { path, base });
export const diff_watch = (path: string) => call('diff_watch', { path });
export const diff_unwatch = (path: string) => call('diff_unwatch', { path });
export const merge_watch = (path: string) => call('merge_watch', { path });
export const merge_unwatch = (path: string) => call('merge_unwatch', { path });
export const workspace_merge_state = (path: string) => call('workspace_merge_state', { path });
export const workspace_merge_conclude = (path: string) => call('workspace_merge_conclude', { path });
export const workspace_merge_abort = (path: string) => call('workspace_merge_abort', { path });
export const workspace_git_state = (path: string, base: string) => call('workspace_git_state', { path, base });
export const workspace_commit = (path: string, message: string, selection?: CommitSelection | null) =>
  call('workspace_commit', { path, message, selection: selection ?? null });
export const workspace_push = (path: string) => call('workspace_push', { path });
export const workspace_open_pr = (path: string, base: string, title?: string | null) =>
  call('workspace_open_pr', { path, base, title: title ?? null });
export const workspace_pr_url = (path: string) => call('workspace_pr_url', { path });
export const workspace_diff_summary = (path: string, base: string) =>
  call('workspace_diff_summary', { path, base });

// App actions
export const open_in_app = (appPath: string, path: string) => call('open_in_app', { appPath, path });
export const copy_text = (text: string) => call('copy_text', { text });
export const open_third_party_licenses = () => call('open_third_party_licenses', none);
