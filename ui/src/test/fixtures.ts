// Records for tests, with every field the core sends.

import type { AttentionItem, DiffEntry, Project, Session, Workspace } from '../bridge';

export const project = (over: Partial<Project> = {}): Project => ({
  id: 1,
  path: '/src/app',
  name: 'app',
  default_branch: 'main',
  vantorel_project_key: null,
  color: null,
  initials: null,
  profile: 'plain',
  ...over,
});

export const workspace = (over: Partial<Workspace> = {}): Workspace => ({
  id: 10,
  project_id: 1,
  site: 'app-feat-x',
  branch: 'feat/x',
  path: '/src/app-feat-x',
  url: null,
  urls: [],
  base: 'main',
  task_ref: null,
  agent_status: 'idle',
  is_main: false,
  dirty: false,
  ahead: 0,
  stale: false,
  hidden_at: null,
  name: null,
  db: null,
  test_db: null,
  herd: null,
  ...over,
});

export const session = (over: Partial<Session> = {}): Session => ({
  id: 100,
  workspace_id: 10,
  kind: 'shell',
  command: null,
  claude_session_uuid: null,
  cwd: '/src/app-feat-x',
  last_active: '2026-01-01 10:00:00',
  agent_status: 'idle',
  name: null,
  ai_title: null,
  initial_prompt: null,
  parent_session_id: null,
  notepad_id: null,
  agent: null,
  starred: false,
  ...over,
});

export const attentionItem = (over: Partial<AttentionItem> = {}): AttentionItem => ({
  id: 1,
  session_id: 100,
  workspace_id: 10,
  project_name: 'app',
  branch: 'feat/x',
  task_ref: null,
  kind: 'done',
  message: '',
  created_at: '2026-01-01 10:00:00',
  ...over,
});

export const diffEntry = (path: string, over: Partial<DiffEntry> = {}): DiffEntry => ({
  path,
  old_path: null,
  status: 'modified',
  additions: 1,
  deletions: 0,
  binary: false,
  ...over,
});
