import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import * as commands from './commands';
import type { CommandName } from './commands';
import { FakeTransport } from '../test/fake';
import { setTransport } from './transport';
import { openChannel } from './channel';
import { project as projectRecord } from '../test/fixtures';

let fake: FakeTransport;
beforeEach(() => {
  fake = new FakeTransport();
  setTransport(fake);
});
afterEach(() => setTransport(null));

type Wrapper = (...args: unknown[]) => Promise<unknown>;
const wrappers = Object.entries(commands as Record<string, unknown>).filter(
  (entry): entry is [string, Wrapper] => typeof entry[1] === 'function' && entry[0] !== 'call',
);

// Reads as an empty object when sent, and as text wherever a wrapper looks inside it.
const placeholder = new Proxy({}, { get: (_, key) => (key === 'toJSON' ? undefined : 'x') });

describe('the command table', () => {
  const core = readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), '../../../src/commands.cpp'), 'utf8');
  const sent = new Map<string, string[]>();

  beforeEach(async () => {
    for (const [name, wrapper] of wrappers) {
      fake.handle(name as CommandName, () => null as never);
      await wrapper(...Array.from({ length: 5 }, () => placeholder));
      const call = fake.calls.at(-1);
      if (call) sent.set(name, Object.keys(call.args).sort());
    }
  });

  it('has one wrapper per core command, each sending its own name', () => {
    expect(wrappers).toHaveLength(108);
    expect(fake.calls.map((c) => c.cmd)).toEqual(wrappers.map(([name]) => name));
    // Rows named test_* exist only under automation and have no wrapper.
    const rows = [...core.matchAll(/\brow\(\s*"([a-z0-9_]+)"/g)]
      .map((m) => m[1])
      .filter((name) => !name!.startsWith('test_'));
    for (const name of rows) expect(sent.has(name!), `core command ${name}`).toBe(true);
    for (const [name] of wrappers) expect(core, `wrapper ${name}`).toContain(`"${name}"`);
  });

  it('sends the argument keys that the core reads', () => {
    const rows = [...core.matchAll(/\brow\(\s*"([a-z0-9_]+)",\s*\w+,\s*\{([^}]*)\}/g)].filter(
      ([, name]) => !name!.startsWith('test_'),
    );
    expect(rows.length).toBeGreaterThan(0);
    for (const [, name, keys] of rows) {
      const expected = [...keys!.matchAll(/"([A-Za-z0-9_]+)"/g)].map((m) => m[1]).sort();
      expect(sent.get(name!), name).toEqual(expected);
    }
  });
});

describe('calling a command', () => {
  it('resolves with the result as the core sent it', async () => {
    const project = projectRecord({ id: 3 });
    fake.handle('projects_add', () => project);
    await expect(commands.projects_add('/src/app')).resolves.toEqual(project);
    expect(fake.calls).toEqual([{ cmd: 'projects_add', args: { path: '/src/app' } }]);
  });

  it('rejects with the core error value unchanged', async () => {
    const appError = { kind: 'not_connected' };
    fake.handle('vantorel_me', () => Promise.reject(appError));
    await expect(commands.vantorel_me()).rejects.toBe(appError);

    fake.handle('pty_write', () => {
      throw 'unknown pty `7`';
    });
    await expect(commands.pty_write('7', 'ls\r')).rejects.toBe('unknown pty `7`');

    await expect(commands.projects_list()).rejects.toBe('Command projects_list not found');
  });

  it('rejects outside the shell instead of throwing', async () => {
    setTransport(null);
    await expect(commands.settings_get_all()).rejects.toBeTypeOf('string');
  });
});

describe('optional keys go out as null or their defaults', () => {
  it.each([
    {
      name: 'sessions_create with the three required fields',
      run: () => commands.sessions_create({ workspace_id: 4, kind: 'shell', cwd: '/w' }),
      args: {
        session: {
          workspace_id: 4,
          kind: 'shell',
          cwd: '/w',
          command: null,
          agent: null,
          claude_session_uuid: null,
          initial_prompt: null,
          parent_session_id: null,
          notepad_id: null,
        },
      },
    },
    {
      name: 'pty_spawn without args, env and restore',
      run: () => commands.pty_spawn({ id: '12', cwd: '/w', cmd: 'claude', cols: 80, rows: 24 }),
      args: { options: { id: '12', cwd: '/w', cmd: 'claude', args: [], env: {}, cols: 80, rows: 24, restore: false } },
    },
    {
      name: 'mcp_respond for a failure',
      run: () => commands.mcp_respond(9, { error: 'unknown tool `x`' }),
      args: { id: 9, result: null, error: 'unknown tool `x`' },
    },
    {
      name: 'mcp_respond for a success',
      run: () => commands.mcp_respond(9, { result: { site: 'a' } }),
      args: { id: 9, result: { site: 'a' }, error: null },
    },
    {
      name: 'ws_finish without a message',
      run: () => commands.ws_finish(5, 'merge', true),
      args: { workspaceId: 5, mode: 'merge', cleanup: true, message: null },
    },
    {
      name: 'workspace_commit without a selection',
      run: () => commands.workspace_commit('/w', 'fix'),
      args: { path: '/w', message: 'fix', selection: null },
    },
    {
      name: 'workspace_open_pr without a title',
      run: () => commands.workspace_open_pr('/w', 'main'),
      args: { path: '/w', base: 'main', title: null },
    },
    {
      name: 'notification_selected clearing the selection',
      run: () => commands.notification_selected(null),
      args: { sessionId: null },
    },
  ])('$name', async ({ run, args }) => {
    await run().catch(() => {});
    expect(fake.calls.at(-1)?.args).toEqual(args);
  });

  it('passes a channel as its reference', async () => {
    fake.handle('ws_create', () => null);
    const channel = openChannel(() => {});
    await commands.ws_create(2, { branch: 'feat/x' }, channel);
    expect(fake.calls.at(-1)?.args).toEqual({ projectId: 2, options: { branch: 'feat/x' }, onEvent: { __channel: channel.id } });
  });
});
