// The account half of the board store: the account status, the signed-in account and the
// sign-in attempt. The board caches (boards, details, board projects) are cleared on sign-out.

import { create } from 'zustand';
import {
  toAppError,
  vantorel_login,
  vantorel_login_cancel,
  vantorel_logout,
  vantorel_me,
  vantorel_call,
  vantorel_status,
  type AppError,
  type JsonValue,
  type VantorelAccount,
  type VantorelStatus,
} from '../bridge';
import {
  parseBoardProjects,
  parseMilestoneContext,
  parseMilestones,
  parseSpecList,
  parseTaskDetails,
  parseTasks,
  refKind,
  type BoardEntry,
  type BoardProject,
  type MilestoneContext,
  type MilestoneSummary,
  type SpecEntry,
  type TaskDetails,
  type TaskSummary,
} from '../lib/board';
import { coalesce } from '../lib/coalesce';

// The account service's board tools, relayed by the core; each answers text.
const vantorelCall = (tool: string, args: { [key: string]: JsonValue } = {}): Promise<string> =>
  vantorel_call(tool, args);

export const taskPrompt = (ref: string) => vantorelCall('get-task-prompt-tool', { prefixed_id: ref });
export const milestonePrompt = (ref: string) => vantorelCall('get-milestone-prompt-tool', { prefixed_id: ref });
export const milestoneContext = async (ref: string): Promise<MilestoneContext | null> =>
  parseMilestoneContext(await vantorelCall('get-milestone-context-tool', { prefixed_id: ref, format: 'json' }));
export const setTaskStatus = async (ref: string, status: 'in_progress'): Promise<void> => {
  await vantorelCall('update-task-status-tool', { prefixed_id: ref, status });
};
// A milestone's spec list, and one spec's text.
export const loadSpecs = async (milestoneId: string): Promise<SpecEntry[]> =>
  parseSpecList(await vantorelCall('get-milestone-specs-tool', { prefixed_id: milestoneId }));
export const loadSpec = (id: string): Promise<string> => vantorelCall('get-spec-tool', { prefixed_id: id });

// The page's own time in board work, as named measures that the board benchmark reads.
const measured = typeof performance !== 'undefined' && typeof performance.measure === 'function';
function measure(name: string, start: number, duration = performance.now() - start): void {
  if (measured) performance.measure(name, { start, duration });
}
function timed<T>(name: string, work: () => T): T {
  const start = performance.now();
  try {
    return work();
  } finally {
    measure(name, start);
  }
}

async function listMyTasks(key: string): Promise<TaskSummary[]> {
  const text = await vantorelCall('list-my-tasks-tool', { project_key: key, status: 'todo,in_progress', format: 'json' }).catch(
    // Older services know no status filter.
    () => vantorelCall('list-my-tasks-tool', { project_key: key, format: 'json' }),
  );
  return timed('tavrick:board:parse', () => parseTasks(text).filter((t) => t.status !== 'done'));
}

const emptyBoard = (): BoardEntry => ({ tasks: [], milestones: [], loading: false, error: null, loadedAt: null });

interface BoardState {
  status: VantorelStatus | null;
  // Why the first account status could not be read; cleared by any status.
  statusError: AppError | null;
  account: VantorelAccount | null;
  loginError: AppError | null;
  loggingIn: boolean;
  remoteProjects: BoardProject[];
  boards: Record<string, BoardEntry>;
  details: Record<string, TaskDetails>;
  detailErrors: Record<string, AppError>;

  loadStatus(): Promise<void>;
  setStatus(status: VantorelStatus): void;
  login(): Promise<void>;
  loginFailed(error: AppError): void;
  cancelLogin(): Promise<void>;
  logout(): Promise<void>;
  loadAccount(): Promise<void>;
  loadRemoteProjects(): Promise<BoardProject[]>;
  loadDetails(ref: string, force?: boolean): Promise<TaskDetails | null>;
  refreshBoard(key: string): Promise<void>;
  postBoardComment(ref: string, content: string): Promise<void>;
}

export const useBoardStore = create<BoardState>((set, get) => ({
  status: null,
  statusError: null,
  account: null,
  loginError: null,
  loggingIn: false,
  remoteProjects: [],
  boards: {},
  details: {},
  detailErrors: {},

  // One request at a time, the calls made meanwhile sharing one more.
  loadStatus: coalesce(async () => {
    try {
      const status = await vantorel_status();
      set((s) => ({ status, statusError: null, account: status.connected ? s.account : null }));
    } catch (error) {
      if (get().status === null) set({ statusError: toAppError(error) });
    }
  }),
  setStatus(status) {
    set((s) => ({
      status,
      statusError: null,
      loginError: null,
      loggingIn: false,
      account: status.connected ? s.account : null,
    }));
  },
  async login() {
    set({ loginError: null, loggingIn: true });
    try {
      await vantorel_login();
    } catch (error) {
      set({ loginError: toAppError(error), loggingIn: false });
    }
  },
  loginFailed(error) {
    set({ loginError: error, loggingIn: false });
  },
  async cancelLogin() {
    set({ loggingIn: false });
    await vantorel_login_cancel().catch(() => {});
  },
  async logout() {
    await vantorel_logout();
    set({ account: null, boards: {}, details: {}, detailErrors: {}, remoteProjects: [] });
  },
  async loadAccount() {
    const account = await vantorel_me().catch(() => null);
    set({ account });
  },
  async loadRemoteProjects() {
    const remoteProjects = parseBoardProjects(await vantorelCall('list-projects-tool', { format: 'json' }));
    set({ remoteProjects });
    return remoteProjects;
  },
  async loadDetails(ref, force = false) {
    const cached = get().details[ref];
    if (cached && !force) return cached;
    try {
      // The page's share: sending the call, and reading and storing its answer.
      const sent = performance.now();
      const answer = vantorelCall('get-task-tool', { prefixed_id: ref, format: 'json' });
      const sending = performance.now() - sent;
      const text = await answer;
      const answered = performance.now();
      const details = parseTaskDetails(text);
      set((s) => {
        const { [ref]: _, ...detailErrors } = s.detailErrors;
        return { details: { ...s.details, [ref]: details }, detailErrors };
      });
      measure('tavrick:board:detail', answered, performance.now() - answered + sending);
      return details;
    } catch (error) {
      set((s) => ({ detailErrors: { ...s.detailErrors, [ref]: toAppError(error) } }));
      return null;
    }
  },
  async refreshBoard(key) {
    const called = performance.now();
    const entry = (patch: Partial<BoardEntry>) =>
      set((s) => ({ boards: { ...s.boards, [key]: { ...(s.boards[key] ?? emptyBoard()), ...patch } } }));
    entry({ loading: true });
    let tasks: TaskSummary[];
    let milestones: MilestoneSummary[];
    try {
      [tasks, milestones] = await Promise.all([
        listMyTasks(key),
        // A board without its milestones is still a board.
        vantorelCall('list-milestones-tool', { project_key: key, format: 'json' })
          .catch(() => '')
          .then((text) => timed('tavrick:board:parse', () => parseMilestones(text))),
      ]);
    } catch (error) {
      entry({ loading: false, error: toAppError(error) });
      return;
    }
    entry({ tasks, milestones, loading: false, error: null, loadedAt: Date.now() });
    measure('tavrick:board:stored', called);
    // One at a time, so the service is not flooded; the board tells "in review" by them.
    for (const task of tasks) {
      if (task.status !== 'in_progress' || task.prUrl !== undefined || get().details[task.ref]) continue;
      await get().loadDetails(task.ref);
    }
  },
  async postBoardComment(ref, content) {
    if (refKind(ref) === 'milestone') await vantorelCall('add-milestone-comment-tool', { prefixed_id: ref, content });
    else await vantorelCall('add-task-comment-tool', { prefixed_id: ref, content, channel: 'technical' });
  },
}));

export const boardStore = useBoardStore;

declare global {
  interface Window {
    __tavrickBoard?: { refresh(key: string): Promise<void> };
  }
}

// Under automation only: the board benchmark refreshes a board from empty caches.
if (typeof navigator !== 'undefined' && navigator.webdriver) {
  window.__tavrickBoard = {
    refresh(key) {
      useBoardStore.setState({ boards: {}, details: {}, detailErrors: {} });
      return useBoardStore.getState().refreshBoard(key);
    },
  };
}
