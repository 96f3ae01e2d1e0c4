// The keep-awake status as the core last reported it, with the quiet sessions as a set.

import { create } from 'zustand';
import {
  errorDetail,
  keep_awake_dismiss,
  keep_awake_manual,
  keep_awake_status,
  type KeepAwakeStatus,
  type ManualRequest,
} from '../bridge';
import { toastError } from './toasts';
import { nextQuietSet } from '../lib/agentState';
import { coalesce } from '../lib/coalesce';
import type { ManualOption } from '../lib/keepAwake';

export type { ManualOption };

const initialKeepAwake: KeepAwakeStatus = {
  active: false,
  enabled: true,
  ac_only: false,
  on_battery: false,
  sessions: [],
  quiet: [],
  manual: null,
};

const requests: Record<ManualOption, ManualRequest> = {
  '5m': { kind: 'for', secs: 300 },
  '30m': { kind: 'for', secs: 1800 },
  '1h': { kind: 'for', secs: 3600 },
  'until-switched-off': { kind: 'until-switched-off' },
};

interface KeepAwakeState {
  status: KeepAwakeStatus;
  quiet: ReadonlySet<number>;
  setStatus(status: KeepAwakeStatus): void;
  load(): Promise<void>;
  startManual(option: ManualOption): Promise<void>;
  stopManual(): Promise<void>;
  dismiss(sessionId: number): Promise<void>;
}

export const useKeepAwakeStore = create<KeepAwakeState>((set, get) => ({
  status: initialKeepAwake,
  quiet: new Set<number>(),
  // The core reports its status after every run, most of them the same as the last: an equal one
  // keeps the stored object, so that the views reading it are not redrawn.
  setStatus(status) {
    if (JSON.stringify(status) === JSON.stringify(get().status)) return;
    set({
      status,
      quiet: nextQuietSet(
        get().quiet,
        status.quiet.map((q) => q.session_id),
      ),
    });
  },
  // Asked for again on events: one request at a time, the calls made meanwhile sharing one more.
  load: coalesce(async () => get().setStatus(await keep_awake_status().catch(() => initialKeepAwake))),
  async startManual(option) {
    await keep_awake_manual(requests[option]).catch((e) => toastError('Cannot keep the computer awake', errorDetail(e)));
  },
  async stopManual() {
    await keep_awake_manual({ kind: 'off' }).catch((e) => toastError('Cannot stop the hold', errorDetail(e)));
  },
  async dismiss(sessionId) {
    await keep_awake_dismiss(sessionId).catch((e) => toastError('Cannot release the hold', errorDetail(e)));
  },
}));

export const keepAwakeStore = useKeepAwakeStore;
