// The tabs of every workspace the UI has looked at: the core's session records per workspace, the
// active tab of each, which terminals ended and with what code, restarts and spawn times.
// Terminals on screen are spawned by the terminal panel; this store spawns only agents that no
// panel shows yet, and tells the panel when to spawn again (`restartSeq`).

import { create } from 'zustand';
import {
  errorDetail,
  pty_kill,
  pty_list,
  pty_spawn,
  sessions_clear_prompt,
  sessions_create,
  sessions_delete,
  sessions_list,
  sessions_rename,
  sessions_reorder,
  sessions_set_starred,
  sessions_set_uuid,
  sessions_touch,
  type AgentName,
  type AgentStatus,
  type Session,
  type SessionInfo,
  type SessionKind,
  type Workspace,
} from '../bridge';
import { toast, toastError } from './toasts';
import { isTerminalKind, launchCommand, launchOptions } from '../lib/launch';
import { ChangeLog, EditQueue, changeMark, unknownIn } from '../lib/freshness';
import { focusOpener } from '../lib/focusReturn';
import { focusInOverlay, overlayOpen } from '../lib/overlays';
import { moved } from '../lib/rollback';
import { systemDarkMode } from '../lib/darkMode';
import { sessionIdOf } from '../lib/terminal';
import { projectsStore } from './projects';
import { settingsStore } from './settings';
import { sessionInView } from './sessionsSelectors';

interface OpenOptions {
  agent?: AgentName | null;
  initialPrompt?: string | null;
  parentSessionId?: number | null;
  notepadId?: number | null;
}

// What a hook event says about one session, applied as one change.
interface AgentStatusChange {
  session_id: number;
  status: AgentStatus;
  claude_session_uuid: string | null;
  ai_title: string | null;
}

const FRESH_START_MS = 15000;
const BACKGROUND_SIZE = { cols: 120, rows: 40 };

interface FocusRequest {
  sessionId: number;
  seq: number;
}

export interface SessionsState {
  byWorkspace: Record<number, Session[]>;
  activeByWorkspace: Record<number, number>;
  exited: Record<number, number | null>;
  focusRequest: FocusRequest | null;
  restartSeq: Record<number, number>;
  spawnedAt: Record<number, number>;
  overview: Record<number, true>;

  load(workspaceId: number): Promise<Session[]>;
  loadMissing(workspaceIds: number[]): Promise<void>;
  open(
    workspaceId: number,
    kind: SessionKind,
    cwd: string,
    command?: string | null,
    options?: OpenOptions,
  ): Promise<Session>;
  start(session: Session, workspace: Workspace): Promise<void>;
  startAgent(workspace: Workspace, options?: OpenOptions): Promise<Session>;
  resume(workspaceId: number, cwd: string, uuid: string, agent: AgentName): Promise<Session>;
  openDiff(workspaceId: number, cwd: string): Promise<Session>;
  openNotepad(workspaceId: number, cwd: string, notepadId: number): Promise<Session>;
  activate(sessionId: number): void;
  step(workspaceId: number, delta: number): void;
  showOverview(workspaceId: number): void;
  requestFocus(sessionId: number): void;
  consumePrompt(sessionId: number): void;
  markRunning(sessionId: number): void;
  markExited(sessionId: number, exitCode: number | null): void;
  restart(sessionId: number): void;
  close(sessionId: number): Promise<void>;
  dropSessions(sessionIds: number[]): void;
  forgetWorkspaces(workspaceIds: number[]): void;
  rename(sessionId: number, name: string | null): Promise<void>;
  toggleStar(sessionId: number): Promise<void>;
  move(sessionId: number, toIndex: number): Promise<void>;
  setClaudeUuid(sessionId: number, uuid: string | null): void;
  applyAgentStatuses(changes: AgentStatusChange[]): void;
}

// `start` keeps its spawn here until it settles, so that a panel shown meanwhile waits for it
// instead of spawning the same terminal a second time.
const spawning = new Map<number, Promise<void>>();
export const spawnInFlight = (sessionId: number): Promise<void> | undefined => spawning.get(sessionId);

const terminalId = (sessionId: number) => String(sessionId);
const ignore = (promise: Promise<unknown>) => {
  promise.catch(() => {});
};

function without<V>(record: Record<number, V>, ids: Iterable<number>): Record<number, V> {
  const next = { ...record };
  for (const id of ids) delete next[id];
  return next;
}

export function findSession(s: Pick<SessionsState, 'byWorkspace'>, sessionId: number): Session | null {
  for (const list of Object.values(s.byWorkspace)) {
    const found = list.find((r) => r.id === sessionId);
    if (found) return found;
  }
  return null;
}

// Exit codes the core still holds for terminals whose ids are session ids.
function exitedFromList(list: SessionInfo[]): Record<number, number | null> {
  const out: Record<number, number | null> = {};
  for (const t of list) {
    const id = sessionIdOf(t.id);
    if (id !== null && t.exit_code !== null) out[id] = t.exit_code;
  }
  return out;
}

// What changed here since a list was asked for: a workspace's tabs (added, removed, edited or
// moved), the tabs removed, the terminals started. A list read before such a change is merged
// with it rather than put over it: a tab opened while the list was on its way stays.
const tabsChanged = new ChangeLog<number>();
// Pinning a tab and unpinning it again at once reaches the core in that order.
const starWrites = new EditQueue<number>();
const tabsRemoved = new ChangeLog<number>();
const terminalsStarted = new ChangeLog<number>();

// The tabs to keep for a list asked for at `mark`: the list itself, or when the tabs changed
// since, the tabs as they are now after the listed ones this store did not know (older tabs).
function listedSince(s: SessionsState, workspaceId: number, list: Session[], mark: number): Session[] {
  if (!tabsChanged.since(workspaceId, mark)) return list;
  const current = s.byWorkspace[workspaceId] ?? [];
  const unknown = unknownIn(list, current, (r) => r.id, tabsRemoved, mark);
  return unknown.length === 0 ? current : [...unknown, ...current];
}

// The store after tab lists asked for at `mark`: each workspace keeps its active tab while that
// tab is still listed, else its last tab becomes the active one.
function withLists(
  s: SessionsState,
  lists: readonly (readonly [number, Session[]])[],
  terminals: SessionInfo[],
  mark: number,
): Partial<SessionsState> {
  const activeByWorkspace = { ...s.activeByWorkspace };
  const byWorkspace = { ...s.byWorkspace };
  for (const [workspaceId, listed] of lists) {
    const active = activeByWorkspace[workspaceId];
    const list = listedSince(s, workspaceId, listed, mark);
    byWorkspace[workspaceId] = list;
    if (active !== undefined && list.some((r) => r.id === active)) continue;
    const last = list[list.length - 1];
    if (last) activeByWorkspace[workspaceId] = last.id;
    else delete activeByWorkspace[workspaceId];
  }
  // A terminal started since the list was read is not the one that list saw end.
  const ended = Object.entries(exitedFromList(terminals)).filter(([id]) => !terminalsStarted.since(Number(id), mark));
  return { exited: { ...s.exited, ...Object.fromEntries(ended) }, activeByWorkspace, byWorkspace };
}

export const useSessionsStore = create<SessionsState>((set, get) => {
  // The changes in order, in one store change, so that a burst of events redraws once. A change
  // that gives the record back as it was leaves the state as it is: nothing reading it is drawn
  // again (an agent reports the status it already has many times over).
  const updateRecords = (changes: [sessionId: number, change: (r: Session) => Session][]) =>
    set((s) => {
      const byWorkspace = { ...s.byWorkspace };
      let changed = false;
      for (const [sessionId, change] of changes) {
        const record = findSession({ byWorkspace }, sessionId);
        if (!record) continue;
        tabsChanged.note(record.workspace_id);
        const next = change(record);
        if (next === record) continue;
        byWorkspace[record.workspace_id] = byWorkspace[record.workspace_id]!.map((r) => (r.id === sessionId ? next : r));
        changed = true;
      }
      return changed ? { byWorkspace } : s;
    });
  const updateRecord = (sessionId: number, change: (r: Session) => Session) => updateRecords([[sessionId, change]]);

  const append = (record: Session) => {
    tabsChanged.note(record.workspace_id);
    set((s) => ({
      byWorkspace: { ...s.byWorkspace, [record.workspace_id]: [...(s.byWorkspace[record.workspace_id] ?? []), record] },
      activeByWorkspace: { ...s.activeByWorkspace, [record.workspace_id]: record.id },
      overview: without(s.overview, [record.workspace_id]),
    }));
  };

  const tabsOf = (workspaceId: number) => get().byWorkspace[workspaceId] ?? [];

  const spawnInBackground = async (session: Session, workspace: Workspace) => {
    const settings = settingsStore.getState();
    const launch = launchCommand(
      session,
      workspace,
      launchOptions(settings.values, settings, systemDarkMode.isDark(), session.initial_prompt),
    );
    await pty_spawn({ id: terminalId(session.id), ...launch, ...BACKGROUND_SIZE, restore: false, env: {} });
    get().markRunning(session.id);
    if (session.initial_prompt) get().consumePrompt(session.id);
  };

  return {
    byWorkspace: {},
    activeByWorkspace: {},
    exited: {},
    focusRequest: null,
    restartSeq: {},
    spawnedAt: {},
    overview: {},

    async load(workspaceId) {
      const mark = changeMark();
      const [list, terminals] = await Promise.all([
        sessions_list(workspaceId),
        pty_list().catch((): SessionInfo[] => []),
      ]);
      set((s) => withLists(s, [[workspaceId, list]], terminals, mark));
      return tabsOf(workspaceId);
    },

    // One terminal list and one store change for the whole batch: a sidebar of a thousand
    // workspaces redraws once, not once per workspace.
    async loadMissing(workspaceIds) {
      const missing = workspaceIds.filter((id) => get().byWorkspace[id] === undefined);
      if (missing.length === 0) return;
      const mark = changeMark();
      const [lists, terminals] = await Promise.all([
        Promise.all(missing.map((id) => sessions_list(id).then((list) => [id, list] as const, () => null))),
        pty_list().catch((): SessionInfo[] => []),
      ]);
      // A list that arrived through `load` meanwhile is newer than this batch's; tabs opened
      // meanwhile are merged.
      set((s) =>
        withLists(
          s,
          lists.filter(
            (l): l is readonly [number, Session[]] =>
              l !== null && (s.byWorkspace[l[0]] === undefined || tabsChanged.since(l[0], mark)),
          ),
          terminals,
          mark,
        ),
      );
    },

    async open(workspaceId, kind, cwd, command, options = {}) {
      const record = await sessions_create({
        workspace_id: workspaceId,
        kind,
        cwd,
        command: command ?? null,
        agent: options.agent ?? null,
        initial_prompt: options.initialPrompt ?? null,
        parent_session_id: options.parentSessionId ?? null,
        notepad_id: options.notepadId ?? null,
      });
      append(record);
      return record;
    },

    start(session, workspace) {
      if (!isTerminalKind(session.kind)) return Promise.resolve();
      const pending = spawning.get(session.id);
      if (pending) return pending;
      const run = spawnInBackground(session, workspace).finally(() => spawning.delete(session.id));
      spawning.set(session.id, run);
      return run;
    },

    async startAgent(workspace, options = {}) {
      await get().loadMissing([workspace.id]);
      const record = await get().open(workspace.id, 'agent', workspace.path, null, options);
      await get().start(record, workspace);
      return findSession(get(), record.id) ?? record;
    },

    async resume(workspaceId, cwd, uuid, agent) {
      const existing = tabsOf(workspaceId).find((r) => r.kind === 'agent' && r.claude_session_uuid === uuid);
      if (existing) {
        get().activate(existing.id);
        return existing;
      }
      const record = await sessions_create({ workspace_id: workspaceId, kind: 'agent', cwd, agent, claude_session_uuid: uuid });
      append(record);
      return record;
    },

    async openDiff(workspaceId, cwd) {
      const existing = tabsOf(workspaceId).find((r) => r.kind === 'diff');
      if (existing) {
        get().activate(existing.id);
        return existing;
      }
      return get().open(workspaceId, 'diff', cwd);
    },

    async openNotepad(workspaceId, cwd, notepadId) {
      const existing = tabsOf(workspaceId).find((r) => r.kind === 'notepad' && r.notepad_id === notepadId);
      if (existing) {
        get().activate(existing.id);
        return existing;
      }
      return get().open(workspaceId, 'notepad', cwd, null, { notepadId });
    },

    activate(sessionId) {
      const record = findSession(get(), sessionId);
      if (!record) return;
      set((s) => ({
        activeByWorkspace: { ...s.activeByWorkspace, [record.workspace_id]: sessionId },
        overview: without(s.overview, [record.workspace_id]),
      }));
      ignore(sessions_touch(sessionId));
    },

    step(workspaceId, delta) {
      const list = tabsOf(workspaceId);
      const n = list.length;
      if (n === 0) return;
      const active = get().activeByWorkspace[workspaceId];
      const a = list.findIndex((r) => r.id === active);
      const next = (((a + delta + n) % n) + n) % n;
      get().activate((list[next] as Session).id);
    },

    showOverview(workspaceId) {
      set((s) => ({ overview: { ...s.overview, [workspaceId]: true } }));
    },

    requestFocus(sessionId) {
      set((s) => ({ focusRequest: { sessionId, seq: (s.focusRequest?.seq ?? 0) + 1 } }));
    },

    consumePrompt(sessionId) {
      updateRecord(sessionId, (r) => ({ ...r, initial_prompt: null }));
      ignore(sessions_clear_prompt(sessionId));
    },

    markRunning(sessionId) {
      terminalsStarted.note(sessionId);
      set((s) => ({ exited: without(s.exited, [sessionId]), spawnedAt: { ...s.spawnedAt, [sessionId]: Date.now() } }));
    },

    markExited(sessionId, exitCode) {
      const s = get();
      const record = findSession(s, sessionId);
      const spawned = s.spawnedAt[sessionId];
      const fresh =
        record !== null &&
        record.kind === 'agent' &&
        record.claude_session_uuid !== null &&
        exitCode !== 0 &&
        spawned !== undefined &&
        Date.now() - spawned < FRESH_START_MS;
      set((st) => ({ exited: { ...st.exited, [sessionId]: exitCode } }));
      if (!fresh) return;
      get().setClaudeUuid(sessionId, null);
      ignore(sessions_set_uuid(sessionId, null));
      toast('Could not resume the conversation', 'Starting a fresh agent session');
      get().restart(sessionId);
    },

    restart(sessionId) {
      ignore(pty_kill(terminalId(sessionId)));
      terminalsStarted.note(sessionId);
      set((s) => ({
        exited: without(s.exited, [sessionId]),
        restartSeq: { ...s.restartSeq, [sessionId]: (s.restartSeq[sessionId] ?? 0) + 1 },
      }));
    },

    async close(sessionId) {
      await pty_kill(terminalId(sessionId)).catch(() => {});
      await sessions_delete(sessionId);
      get().dropSessions([sessionId]);
    },

    dropSessions(sessionIds) {
      if (sessionIds.length === 0) return;
      const gone = new Set(sessionIds);
      for (const id of gone) tabsRemoved.note(id);
      set((s) => {
        const byWorkspace: Record<number, Session[]> = {};
        const activeByWorkspace = { ...s.activeByWorkspace };
        for (const [key, list] of Object.entries(s.byWorkspace)) {
          const workspaceId = Number(key);
          const kept = list.filter((r) => !gone.has(r.id));
          if (kept.length !== list.length) tabsChanged.note(workspaceId);
          byWorkspace[workspaceId] = kept.length === list.length ? list : kept;
          const active = s.activeByWorkspace[workspaceId];
          if (active === undefined || !gone.has(active)) continue;
          const a = list.findIndex((r) => r.id === active);
          const next = kept[Math.min(a, kept.length - 1)];
          if (next) activeByWorkspace[workspaceId] = next.id;
          else delete activeByWorkspace[workspaceId];
        }
        return {
          byWorkspace,
          activeByWorkspace,
          exited: without(s.exited, gone),
          restartSeq: without(s.restartSeq, gone),
          spawnedAt: without(s.spawnedAt, gone),
        };
      });
    },

    forgetWorkspaces(workspaceIds) {
      set((s) => {
        const ids = workspaceIds.flatMap((w) => (s.byWorkspace[w] ?? []).map((r) => r.id));
        for (const id of ids) tabsRemoved.note(id);
        for (const w of workspaceIds) tabsChanged.note(w);
        return {
          byWorkspace: without(s.byWorkspace, workspaceIds),
          activeByWorkspace: without(s.activeByWorkspace, workspaceIds),
          overview: without(s.overview, workspaceIds),
          exited: without(s.exited, ids),
          restartSeq: without(s.restartSeq, ids),
          spawnedAt: without(s.spawnedAt, ids),
        };
      });
    },

    async rename(sessionId, name) {
      const trimmed = name?.trim() ? name.trim() : null;
      await sessions_rename(sessionId, trimmed);
      updateRecord(sessionId, (r) => ({ ...r, name: trimmed }));
    },

    async toggleStar(sessionId) {
      const record = findSession(get(), sessionId);
      if (!record) return;
      const starred = !record.starred;
      updateRecord(sessionId, (r) => ({ ...r, starred }));
      try {
        await starWrites.run(sessionId, () => sessions_set_starred(sessionId, starred));
      } catch (error) {
        // Only what this change set is put back; a later change wins.
        updateRecord(sessionId, (r) => (r.starred === starred ? { ...r, starred: !starred } : r));
        toastError(starred ? 'Cannot pin the session' : 'Cannot unpin the session', errorDetail(error));
      }
    },

    async move(sessionId, toIndex) {
      const record = findSession(get(), sessionId);
      if (!record) return;
      const workspaceId = record.workspace_id;
      const before = tabsOf(workspaceId);
      const after = moved(before, before.indexOf(record), toIndex);
      if (!after) return;
      const order = after.map((r) => r.id);
      tabsChanged.note(workspaceId);
      set((s) => ({ byWorkspace: { ...s.byWorkspace, [workspaceId]: after } }));
      try {
        await sessions_reorder(order);
      } catch (error) {
        set((s) => {
          const now = s.byWorkspace[workspaceId] ?? [];
          // Put the old order back over the records as they are now, so an event applied
          // meanwhile (a status, a title) is kept.
          const current = new Map(now.map((r) => [r.id, r]));
          const stillOurs = now.map((r) => r.id).join(',') === order.join(',');
          if (!stillOurs) return {};
          tabsChanged.note(workspaceId);
          return {
            byWorkspace: { ...s.byWorkspace, [workspaceId]: before.map((r) => current.get(r.id) ?? r) },
          };
        });
        toastError('Cannot move the tab', errorDetail(error));
      }
    },

    setClaudeUuid(sessionId, uuid) {
      updateRecord(sessionId, (r) => ({ ...r, claude_session_uuid: uuid }));
    },
    applyAgentStatuses(changes) {
      updateRecords(
        changes.map(({ session_id, status, claude_session_uuid, ai_title }) => [
          session_id,
          (r) =>
            r.agent_status === status && r.claude_session_uuid === claude_session_uuid && r.ai_title === ai_title
              ? r
              : { ...r, agent_status: status, claude_session_uuid, ai_title },
        ]),
      );
    },
  };
});

export const sessionsStore = useSessionsStore;

// Gives the keyboard back after a dialog, sheet, popover or menu, unless another one still holds
// it: to the tab on screen when it is a terminal or a notepad, else to the control the overlay
// was opened from, or to the content shown.
export function refocusActiveTab(): void {
  if (overlayOpen()) return;
  const s = useSessionsStore.getState();
  const p = projectsStore.getState();
  const shown = sessionInView(s, p.view, p.selectedId);
  const tab = shown === null ? null : findSession(s, shown);
  if (tab && (isTerminalKind(tab.kind) || tab.kind === 'notepad')) s.requestFocus(tab.id);
  else focusOpener();
}

// An overlay's close: the library would give the focus to what had it at the opening, which is
// often gone (a menu entry) or the page itself. With another overlay still open the focus goes
// back into that one, the library's way, unless it is already there.
export function refocusOnClose(event: Event): void {
  if (!overlayOpen()) {
    event.preventDefault();
    refocusActiveTab();
  } else if (focusInOverlay()) event.preventDefault();
}
