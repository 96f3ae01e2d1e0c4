// The account half of the board store: the account status, the signed-in account and the
// sign-in attempt. The board caches (boards, details, board projects) are cleared on sign-out.

import { create } from 'zustand';
import {
  toAppError,
  vantorel_login,
  vantorel_login_cancel,
  vantorel_logout,
  vantorel_me,
  vantorel_status,
  type AppError,
  type VantorelAccount,
  type VantorelStatus,
} from '../bridge';
import type { BoardEntry, TaskDetails } from '../lib/board';

export interface BoardState {
  status: VantorelStatus | null;
  // Why the first account status could not be read; cleared by any status.
  statusError: AppError | null;
  account: VantorelAccount | null;
  loginError: AppError | null;
  loggingIn: boolean;
  remoteProjects: unknown[];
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
  // The board calls; they answer nothing yet.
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

  async loadStatus() {
    try {
      const status = await vantorel_status();
      set((s) => ({ status, statusError: null, account: status.connected ? s.account : null }));
    } catch (error) {
      if (get().status === null) set({ statusError: toAppError(error) });
    }
  },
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
  async loadDetails(ref) {
    return get().details[ref] ?? null;
  },
  async refreshBoard() {},
  async postBoardComment() {},
}));

export const boardStore = useBoardStore;
