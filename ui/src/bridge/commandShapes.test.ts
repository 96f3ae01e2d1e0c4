// The page's declared result types against what the core really answers: the headless core
// (TAVRICK_SHELL=headless) runs every command it can in a temporary HOME, on a real git
// repository with a remote, the stand-ins of ws (over real worktrees) and gh; each answer becomes
// a constant of its command's declared result type (CommandResult<'name'>) in a generated file
// that the TypeScript compiler checks with the page's own settings. A literal is checked whole: a
// missing field, a field the type does not name, null where the type has none, a value outside a
// union of literals. A command that cannot run here (it needs the account service, an update
// server or a desktop) is named with why.
import { type ChildProcessWithoutNullStreams, execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../../..');
const fixtures = join(root, 'tests/fixtures');
// scripts/test names the build it tests; run alone, the default build folder.
const core = process.env.TAVRICK_BIN ?? join(root, 'build/tavrick');

// Commands not run here, and why.
const notRun: Record<string, string> = {
  vantorel_login: 'opens the browser for the account service',
  vantorel_me: 'needs a signed-in account',
  vantorel_call: 'needs a signed-in account',
  update_check: 'needs an update server',
  update_install: 'needs an update server and a found update',
  open_in_app: 'starts a desktop application',
  open_third_party_licenses: 'opens a file in the desktop viewer',
  notification_open_settings: "opens the desktop's settings",
  attention_resolve: 'needs an attention item, which only an agent hook makes',
  prerequisites_check: 'runs the login shell of the machine',
};

// The command names of the page's table (the keys of `Commands`).
function declaredCommands(): string[] {
  const table = readFileSync(join(here, 'commands.ts'), 'utf8');
  const body = table.slice(table.indexOf('interface Commands {'), table.indexOf('\n}\n'));
  return [...body.matchAll(/^ {2}([a-z0-9_]+): \[/gm)].map((m) => m[1]!);
}

// The compiler's complaints about the answers as constants of their declared types, each named
// by its command: one line a constant, so that a complaint's line is its answer's. (The compiler
// checks a literal whole, nested objects too; a constant is assignable where its literal fits.)
function typeErrors(answered: Map<string, unknown[]>): string[] {
  const folder = join(here, '../../node_modules/.command-shapes');
  mkdirSync(folder, { recursive: true });
  const lines = [`import type { CommandResult } from ${JSON.stringify(join(here, 'commands'))};`];
  const names: string[] = [];
  for (const [cmd, values] of answered) {
    values.forEach((value, i) => {
      names.push(`${cmd} (answer ${i + 1})`);
      lines.push(`export const ${cmd}_${i + 1}: CommandResult<'${cmd}'> = ${JSON.stringify(value)};`);
    });
    // The other way round for a command that answers nothing: its type is null and no more, or
    // the page waits for a value that never comes.
    if (values.every((v) => v === null)) {
      names.push(`${cmd} (answers only null)`);
      lines.push(`export const ${cmd}_only_null: null = null as unknown as CommandResult<'${cmd}'>;`);
    }
  }
  writeFileSync(join(folder, 'answers.ts'), `${lines.join('\n')}\n`);
  writeFileSync(
    join(folder, 'tsconfig.json'),
    JSON.stringify({ extends: '../../tsconfig.json', include: ['answers.ts'], compilerOptions: { noUnusedLocals: false } }),
  );
  const tsc = spawnSync(join(here, '../../node_modules/.bin/tsc'), ['-p', join(folder, 'tsconfig.json'), '--pretty', 'false'], {
    encoding: 'utf8',
  });
  const out = `${tsc.stdout}${tsc.stderr}`;
  if (tsc.status === 0) return [];
  // "answers.ts(3,14): error TS2322: …" and its continuation lines.
  return out
    .split(/\n(?=\S)/)
    .filter(Boolean)
    .map((message) => {
      const at = /answers\.ts\((\d+),(\d+)\)/.exec(message);
      if (!at) return message;
      const [line, column] = [Number(at[1]), Number(at[2])];
      const near = lines[line - 1]!.slice(column - 1, column + 59);
      return `${names[line - 2]}: ${message.replace(/^.*?error /, '').trim()} (at ${near})`;
    });
}

interface Answer {
  ok: boolean;
  value: unknown;
}

class HeadlessCore {
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly waiting = new Map<number, (answer: Answer) => void>();
  private next = 0;

  constructor(env: NodeJS.ProcessEnv) {
    this.child = spawn(core, [], { env: { ...env, TAVRICK_SHELL: 'headless' } });
    this.child.stderr.resume();
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const message = JSON.parse(line) as { id?: number } & Answer;
      if (message.id !== undefined) this.waiting.get(message.id)?.(message);
    });
  }

  call(cmd: string, args: object = {}): Promise<Answer> {
    const id = ++this.next;
    return new Promise((done) => {
      this.waiting.set(id, done);
      this.child.stdin.write(`${JSON.stringify({ cmd, args, id })}\n`);
    });
  }

  end() {
    this.child.kill('SIGKILL');
  }
}

// Skipped only when run alone without a build; a named build that is missing fails.
describe.skipIf(!process.env.TAVRICK_BIN && !existsSync(core))('the answers of the core', () => {
  const home = mkdtempSync(join(tmpdir(), 'tavrick-shapes-'));
  const repo = join(home, 'shop');
  const git = (...args: string[]) => execFileSync('git', ['-C', repo, ...args], { encoding: 'utf8' });
  const write = (file: string, text: string) => {
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, text);
  };
  let app: HeadlessCore;

  beforeAll(() => {
    // The project: two commits on main, pushed to a bare remote.
    mkdirSync(repo);
    git('init', '-q', '-b', 'main');
    write(join(home, '.gitconfig'), '[user]\n\temail = test@example.invalid\n\tname = Test\n');
    write(join(home, '.local/share/sounds/bell.oga'), '');
    write(join(repo, 'README'), 'hi\n');
    write(join(repo, 'src.txt'), 'one\n');
    write(join(repo, 'package.json'), '{"scripts": {"dev": "vite", "test": "vitest"}}\n');
    write(join(repo, 'composer.json'), '{"scripts": {"lint": "pint"}}\n');
    write(join(repo, '.gitignore'), 'node_modules\n');
    git('add', '.');
    git('commit', '-qm', 'init');
    execFileSync('git', ['init', '-q', '--bare', join(home, 'remote.git')]);
    git('remote', 'add', 'origin', join(home, 'remote.git'));
    git('push', '-q', '-u', 'origin', 'main');
    // The stand-ins of ws (making real worktrees) and gh, found on the PATH.
    const tools = join(home, 'tools');
    const wsDir = join(home, 'ws-fake');
    const ghDir = join(home, 'gh-fake');
    for (const dir of [tools, wsDir, ghDir]) mkdirSync(dir);
    symlinkSync(join(fixtures, 'ws'), join(tools, 'ws'));
    symlinkSync(join(fixtures, 'gh/gh'), join(tools, 'gh'));
    for (const sub of ['create', 'status', 'finish', 'destroy', 'run'])
      symlinkSync(join(fixtures, 'ws-git', `${sub}.run`), join(wsDir, `${sub}.run`));
    write(join(ghDir, 'pr-view.out'), 'https://github.com/example/shop/pull/3\n');
    // A conversation of the coding agent in the project.
    const uuid = '0b5e6f3a-1c2d-4e5f-8a9b-0c1d2e3f4a5b';
    write(
      join(home, '.claude/projects', repo.replace(/[^A-Za-z0-9]/g, '-'), `${uuid}.jsonl`),
      `${JSON.stringify({ type: 'user', cwd: repo, sessionId: uuid, gitBranch: 'main', message: { role: 'user', content: 'fix the login' } })}\n`,
    );
    const env: NodeJS.ProcessEnv = {
      PATH: `${tools}:${process.env.PATH}`,
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_CACHE_HOME: join(home, '.cache'),
      WS_FAKE_DIR: wsDir,
      GH_FAKE_DIR: ghDir,
      LANG: 'C.UTF-8',
    };
    app = new HeadlessCore(env);
  });

  afterAll(() => {
    app?.end();
    rmSync(home, { recursive: true, force: true });
  });

  it('each has the shape of its declared result type', async () => {
    const answered = new Map<string, unknown[]>();
    const failed: Record<string, unknown> = {};
    // Runs a command that must succeed here and keeps its answer for the check.
    const run = async (cmd: string, args: object = {}) => {
      const answer = await app.call(cmd, args);
      if (answer.ok) answered.set(cmd, [...(answered.get(cmd) ?? []), answer.value]);
      else failed[cmd] = answer.value;
      return answer.value as never;
    };
    // A change in the project's folder, for the commands that read or commit one.
    const change = (file: string, text: string) => write(join(repo, file), text);

    await run('settings_get_all');
    await run('settings_set', { key: 'app_theme', value: 'dark' });
    const openers = await run('suggested_openers');
    await run('openers_set', { openers });
    await run('openers_list');
    await run('suggested_startup_files');
    await run('startup_files_set', { files: ['.env'] });
    await run('startup_files_list');
    await run('hook_command');
    await run('mcp_server_command');
    await run('logs_path');
    await run('report_frontend_error', { message: 'boom', stack: null });

    const project = (await run('projects_add', { path: repo })) as { id: number };
    const projectId = project.id;
    const plain = join(home, 'plain');
    mkdirSync(plain);
    await run('projects_init_git', { path: plain });
    const second = (await run('projects_add', { path: plain })) as { id: number };
    await run('projects_reorder', { projectIds: [second.id, projectId] });
    await run('projects_remove', { projectId: second.id });
    await run('projects_list');
    await run('projects_set_appearance', { projectId, color: 'cyan', initials: 'SH' });
    await run('projects_set_profile', { projectId, profile: 'plain' });
    await run('projects_set_vantorel_key', { projectId, key: 'SHOP' });
    await run('projects_has_gitignore', { path: repo });
    await run('project_commands', { projectId });
    await run('package_scripts', { path: repo });
    await run('composer_scripts', { path: repo });
    await run('ws_command');
    await run('ws_version');

    // Two worktrees through ws: one merged back, one destroyed.
    for (const branch of ['feat/merge', 'feat/drop'])
      await run('ws_create', { projectId, options: { branch }, onEvent: { __channel: 1 } });
    // The creations run on after their answer (their records go to the channel): until ws lists both.
    type Row = { id: number; branch: string; path: string };
    let rows: Row[] = [];
    while (!['feat/merge', 'feat/drop'].every((b) => rows.some((w) => w.branch === b))) {
      await new Promise((r) => setTimeout(r, 50));
      rows = (await app.call('workspaces_refresh', { projectId })).value as Row[];
    }
    const workspaces = (await run('workspaces_refresh', { projectId })) as Row[];
    const main = workspaces.find((w) => w.branch === 'main')!;
    const merging = workspaces.find((w) => w.branch === 'feat/merge')!;
    const dropping = workspaces.find((w) => w.branch === 'feat/drop')!;
    expect(merging && dropping, JSON.stringify(workspaces)).toBeTruthy();
    await run('workspaces_rename', { workspaceId: dropping.id, name: 'drop' });
    await run('workspaces_hide', { workspaceId: dropping.id, hidden: true });
    await run('workspaces_list_hidden', { projectId });
    await run('workspaces_hide', { workspaceId: dropping.id, hidden: false });
    await run('workspaces_list', { projectId });
    await run('notes_pending', { workspaceId: main.id });

    // Git in a worktree: a change, its diff, a commit, a push and a pull request.
    write(join(merging.path, 'src.txt'), 'one\ntwo\n');
    write(join(merging.path, 'new.txt'), 'new\n');
    await run('diff_list', { path: merging.path, scope: { kind: 'head' } });
    await run('diff_count', { path: merging.path, scope: { kind: 'head' } });
    await run('diff_file', { path: merging.path, scope: { kind: 'head' }, file: 'src.txt', oldPath: null, force: false });
    await run('diff_changes', { path: merging.path });
    await run('diff_watch', { path: merging.path });
    await run('diff_unwatch', { path: merging.path });
    await run('workspace_commit', { path: merging.path, message: 'more', selection: { staged: [], unstaged: ['src.txt'] } });
    await run('workspace_commit', { path: merging.path, message: 'new file', selection: null });
    await run('diff_commits', { path: merging.path, base: 'main' });
    await run('workspace_git_state', { path: merging.path, base: 'main' });
    await run('workspace_diff_summary', { path: merging.path, base: 'main' });
    await run('workspace_push', { path: merging.path });
    await run('workspace_pr_url', { path: merging.path });
    await run('workspace_open_pr', { path: merging.path, base: 'main', title: 'More' });

    // A merge stopped on a conflict in the main checkout: its state, then concluded; another aborted.
    await run('merge_watch', { path: repo });
    const conflict = (branch: string, text: string) => {
      git('checkout', '-q', '-b', branch);
      change('README', `${text}\n`);
      git('commit', '-qam', branch);
      git('checkout', '-q', 'main');
      change('README', `main ${text}\n`);
      git('commit', '-qam', `main ${text}`);
      try {
        git('merge', '-q', branch);
      } catch {
        // stopped on the conflict, as meant
      }
    };
    conflict('clash', 'theirs');
    await run('workspace_merge_state', { path: repo });
    change('README', 'settled\n');
    git('add', 'README');
    await run('workspace_merge_conclude', { path: repo });
    conflict('clash-again', 'again');
    await run('workspace_merge_abort', { path: repo });
    await run('merge_unwatch', { path: repo });

    // Terminals and their sessions.
    const session = (await run('sessions_create', {
      session: {
        workspace_id: main.id,
        kind: 'shell',
        cwd: repo,
        command: null,
        agent: null,
        claude_session_uuid: null,
        initial_prompt: 'hello',
        parent_session_id: null,
        notepad_id: null,
      },
    })) as { id: number };
    const sessionId = session.id;
    await run('sessions_list', { workspaceId: main.id });
    await run('sessions_rename', { sessionId, name: 'shell' });
    await run('sessions_reorder', { sessionIds: [sessionId] });
    await run('sessions_set_uuid', { sessionId, uuid: null });
    await run('sessions_set_starred', { sessionId, starred: true });
    await run('sessions_clear_prompt', { sessionId });
    await run('sessions_touch', { sessionId });
    const id = String(sessionId);
    await run('pty_spawn', {
      options: { id, cwd: repo, cmd: '/bin/sh', args: ['-c', 'cat'], env: {}, cols: 80, rows: 24, restore: false },
    });
    await run('pty_attach', { id, channel: { __channel: 2 }, rows: null, scrollback: null });
    await run('pty_write', { id, data: 'hi\n' });
    await run('pty_resize', { id, cols: 100, rows: 30 });
    await run('pty_repaint', { id, cols: 100, rows: 30 });
    await run('pty_busy', { id });
    await run('pty_list');
    await run('pty_detach', { id });
    await run('pty_kill', { id });
    await run('attention_list');
    await run('attention_resolve_session', { sessionId });
    await run('keep_awake_status');
    await run('keep_awake_manual', { request: { kind: 'off' } });
    await run('keep_awake_dismiss', { sessionId });
    await run('agent_sessions_list', { cwd: repo });
    await run('agent_sessions_project', { root: repo });
    await run('agent_session_relocate', {
      agent: 'claude',
      uuid: '0b5e6f3a-1c2d-4e5f-8a9b-0c1d2e3f4a5b',
      from: repo,
      to: merging.path,
    });
    await run('sessions_delete', { sessionId });

    const notepad = (await run('notepads_create', { projectId })) as { id: number };
    await run('notepads_save', { notepadId: notepad.id, body: '# plan\n' });
    await run('notepads_rename', { notepadId: notepad.id, name: 'plan' });
    await run('notepads_list', { projectId });
    await run('notepads_delete', { notepadId: notepad.id });

    await run('notification_test');
    await run('notification_sound_test', { name: 'bell.oga' });
    await run('notification_sounds');
    await run('notification_permission');
    await run('notification_request_permission');
    await run('notification_selected', { sessionId: null });
    await run('vantorel_status');
    await run('vantorel_login_cancel');
    await run('vantorel_logout');
    await run('mcp_respond', { id: 1, result: null, error: null });
    await run('worktree_hooks_status');
    await run('worktree_hooks_set', { enabled: true });
    await run('copy_text', { text: 'copied' });

    await run('ws_finish', { workspaceId: merging.id, mode: 'merge', cleanup: true, message: null });
    await run('ws_destroy', { projectId, workspaceId: dropping.id, keepDb: false });
    await run('workspaces_refresh', { projectId });
    await run('app_quit', { restart: false });

    expect(failed, 'commands that failed here').toEqual({});
    expect(typeErrors(answered)).toEqual([]);
    // Every command is either checked here or named as not run.
    const unchecked = declaredCommands().filter((cmd) => !answered.has(cmd) && !(cmd in notRun));
    expect(unchecked).toEqual([]);
  });
});
