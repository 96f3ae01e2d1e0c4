import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { session, workspace } from '../test/fixtures';
import { launchCommand, launchOptions, tabTitles } from './launch';

type LaunchOptions = Parameters<typeof launchCommand>[2];

const server = { command: '/opt/tavrick', args: ['mcp'], env: { KESTRIN_SOCKET: '/run/s.sock' } };
const base: LaunchOptions = {
  defaultAgent: 'claude',
  extraArgs: [],
  hookCommand: 'kestrin-hook',
  wsCommand: 'ws',
  mcpServer: server,
};
const main = workspace({ is_main: true, path: '/src/app', site: 'app' });
const worktree = workspace({ is_main: false, path: '/src/app-x', site: 'app-x' });
const uuid = () => 'new-uuid';

const settingsJson = (hook = 'kestrin-hook', theme?: string) =>
  JSON.stringify({
    hooks: Object.fromEntries(
      ['SessionStart', 'UserPromptSubmit', 'Notification', 'Stop', 'SessionEnd'].map((e) => [
        e,
        [{ hooks: [{ type: 'command', command: `${hook} ${e}` }] }],
      ]),
    ),
    ...(theme ? { theme } : {}),
  });
const mcpJson = JSON.stringify({
  mcpServers: {
    tavrick: {
      type: 'stdio',
      command: '/opt/tavrick',
      args: ['mcp'],
      env: { KESTRIN_SOCKET: '/run/s.sock', KESTRIN_SESSION: '100' },
    },
  },
});
const codexHooks = (hook = 'kestrin-hook') =>
  ['SessionStart', 'UserPromptSubmit', 'Stop', 'SessionEnd', 'PermissionRequest'].flatMap((e) => [
    '-c',
    `hooks.${e}=[{hooks=[{type="command",command="${hook} ${e}"}]}]`,
  ]);
const codexMcp = [
  '-c',
  'mcp_servers.tavrick={command="/opt/tavrick",args=["mcp"],env={"KESTRIN_SOCKET"="/run/s.sock","KESTRIN_SESSION"="100"}}',
];

describe('launchCommand', () => {
  const claude = session({ kind: 'agent', agent: 'claude' });
  const codex = session({ kind: 'agent', agent: 'codex' });
  const cases: { name: string; s: ReturnType<typeof session>; ws: typeof main; o: Partial<LaunchOptions>; cmd: string; args: string[] }[] = [
    {
      name: 'new claude conversation with a prompt in the main checkout',
      s: claude,
      ws: main,
      o: { initialPrompt: 'fix it' },
      cmd: 'claude',
      args: ['--session-id', 'new-uuid', '--mcp-config', mcpJson, '--settings', settingsJson(), '--', 'fix it'],
    },
    {
      name: 'resumed claude carries no prompt',
      s: { ...claude, claude_session_uuid: 'c-1' },
      ws: main,
      o: { initialPrompt: 'fix it' },
      cmd: 'claude',
      args: ['--resume', 'c-1', '--mcp-config', mcpJson, '--settings', settingsJson()],
    },
    {
      name: 'claude outside the main checkout runs through the workspace tool',
      s: claude,
      ws: worktree,
      o: { wsCommand: '/usr/bin/ws', claudeTheme: 'dark' },
      cmd: '/usr/bin/ws',
      args: ['run', 'app-x', '--agent', 'claude', '--', '--session-id', 'new-uuid', '--mcp-config', mcpJson, '--settings', settingsJson('kestrin-hook', 'dark')],
    },
    {
      name: 'prompts that look like options or subcommands stay prompts',
      s: codex,
      ws: main,
      o: { initialPrompt: '-p x', mcpServer: null },
      cmd: 'codex',
      args: ['--dangerously-bypass-hook-trust', '-c', 'projects={"/src/app"={trust_level="trusted"}}', ...codexHooks(), '--', '-p x'],
    },
    {
      name: 'codex with extra args after the MCP override, hook path with a space',
      s: codex,
      ws: main,
      o: { initialPrompt: 'resume', extraArgs: ['--model', 'o3'], hookCommand: '/opt/my hooks/kestrin-hook' },
      cmd: 'codex',
      args: [
        '--dangerously-bypass-hook-trust',
        '-c',
        'projects={"/src/app"={trust_level="trusted"}}',
        ...codexHooks("'/opt/my hooks/kestrin-hook'"),
        ...codexMcp,
        '--model',
        'o3',
        '--',
        'resume',
      ],
    },
    {
      name: 'resumed codex',
      s: { ...codex, claude_session_uuid: 'x-9' },
      ws: worktree,
      o: { mcpServer: null, initialPrompt: 'ignored' },
      cmd: 'ws',
      args: ['run', 'app-x', '--agent', 'codex', '--', '--dangerously-bypass-hook-trust', 'resume', 'x-9', '-c', 'projects={"/src/app-x"={trust_level="trusted"}}', ...codexHooks()],
    },
    {
      name: 'an agent record without its own agent follows the default',
      s: session({ kind: 'agent' }),
      ws: main,
      o: { defaultAgent: 'codex', mcpServer: null },
      cmd: 'codex',
      args: ['--dangerously-bypass-hook-trust', '-c', 'projects={"/src/app"={trust_level="trusted"}}', ...codexHooks()],
    },
    {
      name: 'command tab',
      s: session({ kind: 'command', command: 'npm run dev -- --port 3000', cwd: '/c' }),
      ws: main,
      o: {},
      cmd: '/bin/zsh',
      args: ['-lc', 'npm run dev -- --port 3000'],
    },
    { name: 'shell tab', s: session({ kind: 'shell' }), ws: main, o: {}, cmd: '/bin/zsh', args: ['-i'] },
    { name: 'notepad tab', s: session({ kind: 'notepad' }), ws: main, o: {}, cmd: 'true', args: [] },
  ];
  for (const c of cases)
    it(c.name, () => {
      const launch = launchCommand(c.s, c.ws, { ...base, ...c.o }, uuid);
      expect(launch.cmd).toBe(c.cmd);
      expect(launch.args).toEqual(c.args);
    });

  it('takes the theme from the settings: follow resolves the system theme, keep leaves it out', () => {
    const companions = { hookCommand: '', wsCommand: '', mcpServer: null };
    expect(launchOptions({ terminal_theme: 'system' }, companions, true, null).claudeTheme).toBe('dark');
    expect(launchOptions({ claude_theme: 'keep' }, companions, true, null).claudeTheme).toBeNull();
    expect(launchOptions({}, companions, false, null)).toMatchObject({ hookCommand: 'kestrin-hook', wsCommand: 'ws' });
  });
});

describe('quoting', () => {
  // The command line Claude Code runs for the hook program `program`.
  const hookLine = (program: string) => {
    const { args } = launchCommand(session({ kind: 'agent', agent: 'claude' }), main, { ...base, hookCommand: program }, uuid);
    const settings = JSON.parse(args[args.indexOf('--settings') + 1]!) as {
      hooks: Record<string, { hooks: { command: string }[] }[]>;
    };
    return settings.hooks.SessionStart![0]!.hooks[0]!.command;
  };

  it('the hook program survives a real zsh', () => {
    const words = ['plain/path-1.x', "it's", 'a b', '$HOME', '`id`', '"q"', 'semi;colon', 'new\nline'];
    const script = words.map((w) => `print -rl -- ${hookLine(w)}`).join('\n');
    const out = execFileSync('/bin/zsh', ['-fc', script], { encoding: 'utf8' });
    expect(out).toBe(words.map((w) => `${w}\nSessionStart\n`).join(''));
  });

  it('a TOML string has its backslashes, quotes and control characters escaped', () => {
    const { args } = launchCommand(session({ kind: 'agent', agent: 'codex' }), { ...main, path: 'a\\b"c\n\u001b' }, base, uuid);
    expect(args).toContain('projects={"a\\\\b\\"c\\u000a\\u001b"={trust_level="trusted"}}');
  });
});

describe('tabTitles', () => {
  const opts = { agentTitles: true, defaultAgent: 'claude' as const, notepadTitle: (id: number) => (id === 7 ? 'Todo' : undefined) };
  it('numbers repeated titles in tab order and names each kind', () => {
    const tabs = [
      session({ id: 1, kind: 'shell' }),
      session({ id: 2, kind: 'shell' }),
      session({ id: 3, kind: 'shell', name: 'Shell' }),
      session({ id: 4, kind: 'command', command: '  npm run dev --watch now' }),
      session({ id: 5, kind: 'agent', agent: 'codex' }),
      session({ id: 6, kind: 'agent', ai_title: 'Fix login' }),
      session({ id: 7, kind: 'notepad', notepad_id: 7 }),
      session({ id: 8, kind: 'notepad', notepad_id: 8 }),
      session({ id: 9, kind: 'agent', command: 'reviewer' }),
    ];
    expect([...tabTitles(tabs, opts).values()]).toEqual([
      'Shell',
      'Shell 2',
      'Shell 3',
      'npm run dev',
      'Codex',
      'Fix login',
      'Todo',
      'Notepad',
      'Reviewer',
    ]);
    expect(tabTitles([tabs[5]!], { ...opts, agentTitles: false }).get(6)).toBe('Claude');
  });
});
