// Records for tests, with every field the core sends.

import type { Project, Workspace } from '../bridge';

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
