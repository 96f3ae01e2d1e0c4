// What a terminal tab runs: the program, its arguments and its folder, with everything that ties
// an agent to this application (conversation, hooks, MCP server, theme, the workspace tool).

import type { AgentName, McpServerCommand, Session, SessionKind, SettingsMap, Workspace } from '../bridge';
import { codexExtraArgs, defaultAgent, resolveTheme, terminalPrefs } from './settings';

interface Launch {
  cmd: string;
  args: string[];
  cwd: string;
}

interface LaunchOptions {
  initialPrompt?: string | null;
  defaultAgent: AgentName;
  extraArgs: string[];
  claudeTheme?: 'light' | 'dark' | null;
  hookCommand: string;
  wsCommand: string;
  mcpServer?: McpServerCommand | null;
}

interface AgentInputs {
  sessionId: string;
  resume: boolean;
  prompt: string | null;
  profile: string | null;
  theme: 'light' | 'dark' | null;
  cwd: string;
  extraArgs: string[];
  hookCommand: string;
  mcpServer: McpServerCommand | null;
}

interface AgentDefinition {
  kind: AgentName;
  label: string;
  command: string;
  launch(inputs: AgentInputs): string[];
}

const claudeHookEvents = ['SessionStart', 'UserPromptSubmit', 'Notification', 'Stop', 'SessionEnd'];
const codexHookEvents = ['SessionStart', 'UserPromptSubmit', 'Stop', 'SessionEnd', 'PermissionRequest'];

const terminalKinds: ReadonlySet<SessionKind> = new Set(['agent', 'shell', 'command']);
export const isTerminalKind = (kind: SessionKind) => terminalKinds.has(kind);

function shellQuote(word: string): string {
  if (/^[A-Za-z0-9_./-]+$/.test(word)) return word;
  return `'${word.replaceAll("'", "'\\''")}'`;
}

// A TOML basic string; control characters have no literal form there, so they become \uXXXX.
function tomlString(text: string): string {
  const escaped = text
    .replaceAll('\\', '\\\\')
    .replaceAll('"', '\\"')
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u001f\u007f]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
  return `"${escaped}"`;
}

const hookCommandOf = (program: string, event: string) => `${shellQuote(program || 'kestrin-hook')} ${event}`;

function claudeSettings(hookCommand: string, theme: 'light' | 'dark' | null): Record<string, unknown> {
  const hooks: Record<string, unknown> = {};
  for (const event of claudeHookEvents)
    hooks[event] = [{ hooks: [{ type: 'command', command: hookCommandOf(hookCommand, event) }] }];
  return theme ? { hooks, theme } : { hooks };
}

function mcpConfig(server: McpServerCommand): Record<string, unknown> {
  return { mcpServers: { tavrick: { type: 'stdio', command: server.command, args: server.args, env: server.env } } };
}

const codexTrustArgs = (cwd: string) => ['-c', `projects={${tomlString(cwd)}={trust_level="trusted"}}`];

const codexHookArgs = (hookCommand: string) =>
  codexHookEvents.flatMap((event) => [
    '-c',
    `hooks.${event}=[{hooks=[{type="command",command=${tomlString(hookCommandOf(hookCommand, event))}}]}]`,
  ]);

function tomlInlineTable(record: Record<string, string>): string {
  return `{${Object.entries(record)
    .map(([k, v]) => `${tomlString(k)}=${tomlString(v)}`)
    .join(',')}}`;
}

const codexMcpArgs = (server: McpServerCommand) => [
  '-c',
  `mcp_servers.tavrick={command=${tomlString(server.command)},args=[${server.args.map(tomlString).join(',')}],env=${tomlInlineTable(server.env)}}`,
];

// Both CLIs end their options at "--", so a prompt that starts with "-" or names a subcommand
// stays a prompt.
const promptArgs = (prompt: string | null, resume: boolean) => (!resume && prompt ? ['--', prompt] : []);

export const agentDefinitions: Record<AgentName, AgentDefinition> = {
  claude: {
    kind: 'claude',
    label: 'Claude',
    command: 'claude',
    launch: (i) => [
      ...(i.resume ? ['--resume', i.sessionId] : ['--session-id', i.sessionId]),
      ...(i.mcpServer ? ['--mcp-config', JSON.stringify(mcpConfig(i.mcpServer))] : []),
      '--settings',
      JSON.stringify(claudeSettings(i.hookCommand, i.theme)),
      ...(i.profile ? ['--agent', i.profile] : []),
      ...promptArgs(i.prompt, i.resume),
    ],
  },
  codex: {
    kind: 'codex',
    label: 'Codex',
    command: 'codex',
    launch: (i) => [
      '--dangerously-bypass-hook-trust',
      ...(i.resume ? ['resume', i.sessionId] : []),
      ...(i.cwd ? codexTrustArgs(i.cwd) : []),
      ...codexHookArgs(i.hookCommand),
      ...(i.mcpServer ? codexMcpArgs(i.mcpServer) : []),
      ...i.extraArgs,
      ...promptArgs(i.prompt, i.resume),
    ],
  },
};

export const agentOrder: AgentName[] = ['claude', 'codex'];

function agentOf(session: Pick<Session, 'agent'>, defaultAgent: AgentName | undefined): AgentDefinition {
  if (session.agent === 'claude' || session.agent === 'codex') return agentDefinitions[session.agent];
  return agentDefinitions[defaultAgent ?? 'claude'] ?? agentDefinitions.claude;
}

function agentLaunch(
  session: Session,
  workspace: Pick<Workspace, 'path' | 'site' | 'is_main'>,
  options: LaunchOptions,
  newId: () => string,
): Launch {
  const resume = session.claude_session_uuid !== null;
  const definition = agentOf(session, options.defaultAgent);
  const mcpServer = options.mcpServer
    ? { ...options.mcpServer, env: { ...options.mcpServer.env, KESTRIN_SESSION: String(session.id) } }
    : null;
  const args = definition.launch({
    sessionId: resume ? (session.claude_session_uuid as string) : newId(),
    resume,
    prompt: options.initialPrompt ?? null,
    profile: session.command || null,
    theme: options.claudeTheme ?? null,
    cwd: workspace.path,
    extraArgs: options.extraArgs,
    hookCommand: options.hookCommand,
    mcpServer,
  });
  if (workspace.is_main) return { cmd: definition.command, args, cwd: workspace.path };
  return {
    cmd: options.wsCommand || 'ws',
    args: ['run', workspace.site, '--agent', definition.command, '--', ...args],
    cwd: workspace.path,
  };
}

export function launchCommand(
  session: Session,
  workspace: Pick<Workspace, 'path' | 'site' | 'is_main'>,
  options: LaunchOptions,
  newId: () => string = () => crypto.randomUUID(),
): Launch {
  switch (session.kind) {
    case 'agent':
      return agentLaunch(session, workspace, options, newId);
    case 'command':
      return { cmd: '/bin/zsh', args: ['-lc', session.command || 'true'], cwd: session.cwd };
    case 'diff':
    case 'notepad':
      return { cmd: 'true', args: [], cwd: session.cwd };
    default:
      return { cmd: '/bin/zsh', args: ['-i'], cwd: session.cwd };
  }
}

interface TitleOptions {
  agentTitles: boolean;
  defaultAgent: AgentName;
  notepadTitle?: (notepadId: number) => string | undefined;
}

const upperFirst = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

function tabTitle(session: Session, options: TitleOptions): string {
  if (session.name) return session.name;
  if (options.agentTitles && session.ai_title) return session.ai_title;
  switch (session.kind) {
    case 'agent':
      return session.command ? upperFirst(session.command) : agentOf(session, options.defaultAgent).label;
    case 'shell':
      return 'Shell';
    case 'command': {
      const words = (session.command ?? '').trim().split(/\s+/).filter(Boolean);
      return words.length ? words.slice(0, 3).join(' ') : 'Command';
    }
    case 'diff':
      return 'Diff';
    case 'notepad':
      return (session.notepad_id !== null && options.notepadTitle?.(session.notepad_id)) || 'Notepad';
  }
  return 'Shell';
}

export function tabTitles(sessions: Session[], options: TitleOptions): Map<number, string> {
  const seen = new Map<string, number>();
  const titles = new Map<number, string>();
  for (const session of sessions) {
    const base = tabTitle(session, options);
    const count = (seen.get(base) ?? 0) + 1;
    seen.set(base, count);
    titles.set(session.id, count === 1 ? base : `${base} ${count}`);
  }
  return titles;
}

export const tabIcons: Record<SessionKind, string> = {
  agent: '✦',
  shell: '❯',
  command: '▸',
  diff: '±',
  notepad: '✎',
};

interface Companions {
  hookCommand: string;
  wsCommand: string;
  mcpServer: McpServerCommand | null;
}

export function launchOptions(
  values: SettingsMap,
  companions: Companions,
  systemDark: boolean,
  initialPrompt: string | null,
): LaunchOptions {
  const prefs = terminalPrefs(values);
  return {
    initialPrompt,
    defaultAgent: defaultAgent(values),
    extraArgs: codexExtraArgs(values),
    claudeTheme: prefs.claudeTheme === 'follow' ? resolveTheme(prefs.theme, systemDark) : null,
    hookCommand: companions.hookCommand || 'kestrin-hook',
    wsCommand: companions.wsCommand || 'ws',
    mcpServer: companions.mcpServer,
  };
}
