// The shapes of what the board store caches from the account service.

export interface TaskSummary {
  ref: string;
  title: string;
  priority: string;
  project: string;
  milestone: string;
  milestoneId?: string | null;
  status: string;
  prUrl?: string | null;
}

export interface MilestoneSummary {
  id: string;
  name: string;
  progress: string;
}

export interface BoardEntry {
  tasks: TaskSummary[];
  milestones: MilestoneSummary[];
  loading: boolean;
  error: unknown;
  loadedAt: number | null;
}

export interface TaskMessage {
  date: string;
  author: string;
  content: string;
}

export interface TaskDetails {
  ref: string;
  summary?: TaskSummary;
  description: string;
  technicalDescription: string;
  messages: TaskMessage[];
  technicalMessages: TaskMessage[];
  extra: string;
  prUrl?: string | null;
}

// A milestone reference ends in "-M" and digits; every other reference is a task's.
export const refKind = (ref: string): 'task' | 'milestone' => (/-M\d+$/.test(ref) ? 'milestone' : 'task');

export interface BoardProject {
  key: string;
  name: string;
  role: string;
  url: string | null;
}

export interface MilestoneContext extends MilestoneSummary {
  project?: string;
}

type BoardColumn = 'todo' | 'in_progress' | 'in_review';

export const boardRefPattern = /^[A-Z0-9]{2,5}-[TM]\d+$/;

// The board key of a reference: what comes before its first dash.
export const boardKeyOf = (ref: string): string => ref.split('-')[0] ?? ref;

const PRIORITIES: Record<string, string> = { p1: 'P1', p2: 'P2', p3: 'P3', none: 'No priority' };
const priorityLabel = (p: unknown): string =>
  p === undefined || p === null ? 'No priority' : (PRIORITIES[String(p)] ?? String(p));

type Obj = Record<string, unknown>;
const text = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
const obj = (v: unknown): Obj | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : null);

// The tools answer JSON when asked, but older ones answer Markdown: a text that does not parse
// as JSON is read as Markdown.
function readJson(raw: string): { json: unknown } | null {
  const t = raw.trim();
  if (!t.startsWith('[') && !t.startsWith('{')) return null;
  try {
    return { json: JSON.parse(t) };
  } catch {
    return null;
  }
}

function list(json: unknown, what: string): Obj[] {
  if (!Array.isArray(json)) throw new Error(`The ${what} answer is not a list`);
  return json.map((item) => {
    const o = obj(item);
    if (!o) throw new Error(`The ${what} answer holds something other than objects`);
    return o;
  });
}

const lines = (raw: string) => raw.split('\n').map((l) => l.replace(/\s+$/, ''));

function taskFromJson(o: Obj): TaskSummary {
  const project = obj(o.project);
  const milestone = obj(o.milestone);
  const task: TaskSummary = {
    ref: text(o.prefixed_id),
    title: text(o.title),
    priority: priorityLabel(o.priority),
    project: text(project?.name),
    milestone: text(milestone?.name),
    milestoneId: milestone?.prefixed_id ? text(milestone.prefixed_id) : null,
    status: text(o.status),
  };
  if ('pr_url' in o) task.prUrl = o.pr_url === null ? null : text(o.pr_url);
  return task;
}

const SECTION_STATUS: Record<string, string> = { 'To Do': 'todo', 'In Progress': 'in_progress', Done: 'done' };

export function parseTasks(raw: string): TaskSummary[] {
  const j = readJson(raw);
  if (j) return list(j.json, 'task').map(taskFromJson);
  const tasks: TaskSummary[] = [];
  let status: string | null = null;
  for (const line of lines(raw)) {
    const heading = /^## (.+) \(\d+\)$/.exec(line);
    if (heading) {
      status = SECTION_STATUS[heading[1] ?? ''] ?? null;
      continue;
    }
    const m = /^- ([A-Za-z0-9]+-T\d+): (.*)$/.exec(line);
    if (!m || status === null) continue;
    const ref = m[1] ?? '';
    const rest = m[2] ?? '';
    const open = rest.lastIndexOf(' (');
    const bracket = open < 0 ? -1 : rest.lastIndexOf(' [', open);
    if (open < 0 || bracket < 0 || !rest.endsWith(')')) {
      tasks.push({ ref, title: rest, priority: '', project: '', milestone: '', status });
      continue;
    }
    const [project = '', milestone = ''] = rest.slice(open + 2, -1).split(' / ');
    const priority = rest.slice(bracket + 2, open - 1);
    tasks.push({ ref, title: rest.slice(0, bracket), priority, project, milestone, status });
  }
  return tasks;
}

function progressOf(p: unknown): string {
  const o = obj(p);
  if (!o) return '';
  return `${text(o.percent)}% (${text(o.done)}/${text(o.total)})`;
}

const milestoneFromJson = (o: Obj): MilestoneSummary => ({
  id: text(o.prefixed_id),
  name: text(o.name),
  progress: progressOf(o.progress),
});

export interface SpecEntry {
  id: string;
  title: string;
}

// A milestone's spec list names each spec on a heading line "### ZQ-S4: Login".
export function parseSpecList(text: string): SpecEntry[] {
  const specs: SpecEntry[] = [];
  for (const line of text.split('\n')) {
    const match = /^### ([A-Z0-9]+-S\d+): (.+)$/.exec(line.replace(/\r$/, ''));
    if (match) specs.push({ id: match[1]!, title: match[2]! });
  }
  return specs;
}

export function parseMilestones(raw: string): MilestoneSummary[] {
  const j = readJson(raw);
  if (j) return list(j.json, 'milestone').map(milestoneFromJson);
  const out: MilestoneSummary[] = [];
  for (const line of lines(raw)) {
    const m = /^- \*\*(.+?)\*\* \(([A-Za-z0-9]+-M\d+)\)(?: — .*\| (\d+% \(\d+\/\d+\)))?$/.exec(line);
    if (m) out.push({ id: m[2] ?? '', name: m[1] ?? '', progress: m[3] ?? '' });
  }
  return out;
}

export function parseMilestoneContext(raw: string): MilestoneContext | null {
  const o = obj(readJson(raw)?.json);
  if (!o || !o.prefixed_id) return null;
  const project = obj(o.project);
  const context: MilestoneContext = milestoneFromJson(o);
  if (project?.name !== undefined) context.project = text(project.name);
  return context;
}

export function parseBoardProjects(raw: string): BoardProject[] {
  const j = readJson(raw);
  if (j)
    return list(j.json, 'project').map((o) => ({
      key: text(o.key),
      name: text(o.name),
      role: text(o.role),
      url: o.url === undefined || o.url === null ? null : text(o.url),
    }));
  const out: BoardProject[] = [];
  for (const line of lines(raw)) {
    const m = /^- \*\*(.+?)\*\* \(([A-Za-z0-9]+)\) — Role: (\S+)$/.exec(line);
    if (m) out.push({ name: m[1] ?? '', key: m[2] ?? '', role: m[3] ?? '', url: null });
  }
  return out;
}

const PR_LINK =
  /https:\/\/(?:www\.)?(?:github\.com\/[\w.-]+\/[\w.-]+\/pull\/\d+|gitlab\.com\/[\w.-]+(?:\/[\w.-]+)+\/-\/merge_requests\/\d+|bitbucket\.org\/[\w.-]+\/[\w.-]+\/pull-requests\/\d+)/;

const findPrLink = (t: string): string | null => PR_LINK.exec(t)?.[0] ?? null;

const messageFromJson = (m: unknown): TaskMessage => {
  const o = obj(m) ?? {};
  return {
    date: text(o.created_at).slice(0, 16).replace('T', ' '),
    author: o.author === undefined || o.author === null ? 'Unknown' : text(o.author),
    content: text(o.content),
  };
};

function markdownMessages(section: string | undefined): TaskMessage[] {
  const out: TaskMessage[] = [];
  for (const line of (section ?? '').split('\n')) {
    const m = /^\s*- \[([^\]]*)\] ([^:]*): (.*)$/.exec(line);
    if (m) out.push({ date: m[1] ?? '', author: m[2] ?? '', content: m[3] ?? '' });
  }
  return out;
}

export function parseTaskDetails(raw: string): TaskDetails {
  const j = readJson(raw);
  if (j) {
    const o = obj(j.json);
    if (!o) throw new Error('The task answer is not an object');
    const messages = obj(o.messages) ?? {};
    const details: TaskDetails = {
      ref: text(o.prefixed_id),
      summary: taskFromJson(o),
      description: text(o.description),
      technicalDescription: text(o.technical_description),
      messages: Array.isArray(messages.general) ? messages.general.map(messageFromJson) : [],
      technicalMessages: Array.isArray(messages.technical) ? messages.technical.map(messageFromJson) : [],
      extra: text(o.custom_fields_markdown),
    };
    if ('pr_url' in o) details.prUrl = o.pr_url === null ? null : text(o.pr_url);
    return details;
  }
  const all = raw.split('\n');
  const ref = /^# Task: (\S+)/.exec(all.find((l) => l.startsWith('# Task: ')) ?? '')?.[1] ?? '';
  const sections = new Map<string, string>();
  let current: string | null = null;
  for (const line of all) {
    const heading = /^## (.*)$/.exec(line);
    if (heading) {
      current = (heading[1] ?? '').replace(/ \(last \d+\)$/, '').trimEnd();
      sections.set(current, sections.get(current) ?? '');
      continue;
    }
    if (line.startsWith('# ') || current === null) continue;
    sections.set(current, sections.get(current) + line + '\n');
  }
  const section = (name: string, none: string) => {
    const t = (sections.get(name) ?? '').trim();
    return t === none ? '' : t;
  };
  const description = section('Description', 'No description');
  const technicalDescription = section('Technical Description', 'No technical description');
  const messages = markdownMessages(sections.get('Recent Messages')).filter((m) => m.content !== 'No messages');
  const technicalMessages = markdownMessages(sections.get('Recent Technical Messages'));
  const known = ['Description', 'Technical Description', 'Recent Messages', 'Recent Technical Messages'];
  const extra = [...sections]
    .filter(([name]) => !known.includes(name))
    .map(([name, body]) => `## ${name}\n${body}`)
    .join('\n')
    .trim();
  const prUrl =
    [...technicalMessages, ...messages].map((m) => findPrLink(m.content)).find(Boolean) ??
    findPrLink(description) ??
    null;
  return { ref, description, technicalDescription, messages, technicalMessages, extra, prUrl };
}

export function boardColumn(task: TaskSummary, details?: TaskDetails | null): BoardColumn | null {
  if (task.status === 'todo') return 'todo';
  if (task.status !== 'in_progress') return null;
  return task.prUrl || details?.prUrl ? 'in_review' : 'in_progress';
}

function branchSlug(t: string): string {
  const slug = t
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  if (slug.length <= 40) return slug;
  let cut = slug.slice(0, 40);
  const dash = cut.lastIndexOf('-');
  if (dash > 20) cut = cut.slice(0, dash);
  return cut.replace(/-+$/, '');
}

const FIX_WORDS = /\b(fix|bug|bugfix|regression|crash|broken|erreur|corrige|correction)\b/i;
const CHORE_WORDS =
  /\b(chore|refactor|refacto|cleanup|clean|doc|docs|documentation|upgrade|bump|dep|deps|dependencies|ci|config|nettoyage)\b/i;
const LEADING_TYPE = /^(feat|feature|fix|bug|chore|refactor)(?:[\s:\-–—]+|$)/i;

const branchType = (title: string): 'fix' | 'chore' | 'feat' =>
  FIX_WORDS.test(title) ? 'fix' : CHORE_WORDS.test(title) ? 'chore' : 'feat';

export function taskBranch(task: Pick<TaskSummary, 'ref' | 'title'>): string {
  const rest = task.title.replace(LEADING_TYPE, '');
  return `${branchType(task.title)}/${branchSlug(rest) || 'task'}-${task.ref}`;
}

export const milestoneBranch = (m: Pick<MilestoneSummary, 'id' | 'name'>): string =>
  `feat/${branchSlug(m.name) || 'milestone'}-${m.id}`;

export function taskWorkspace<W extends { is_main?: boolean; task_ref?: string | null }>(
  workspaces: W[],
  ref: string,
): W | undefined {
  return workspaces.find((w) => !w.is_main && w.task_ref === ref);
}
