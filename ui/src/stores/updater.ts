// The application's own update: what is available, the download's progress and the restart.

import { create } from 'zustand';
import {
  emitEvent,
  errorDetail,
  toAppError,
  update_check,
  update_install,
  type UpdateInfo,
  type UpdateProgress,
} from '../bridge';
import { toastError } from './toasts';

type UpdatePhase = 'idle' | 'checking' | 'downloading' | 'ready';

interface UpdaterState {
  phase: UpdatePhase;
  available: UpdateInfo | null;
  progress: UpdateProgress | null;
  checkedAt: number | null;
  error: string | null;
  found(info: UpdateInfo): void;
  setProgress(progress: UpdateProgress): void;
  check(): Promise<void>;
  install(): Promise<void>;
  restart(): Promise<void>;
}

const messageOf = (error: unknown, fallback: string) => toAppError(error).message || fallback;

export const useUpdaterStore = create<UpdaterState>((set, get) => ({
  phase: 'idle',
  available: null,
  progress: null,
  checkedAt: null,
  error: null,

  found(info) {
    if (get().phase !== 'idle') return;
    set({ available: info, phase: info.installed ? 'ready' : 'idle', checkedAt: Date.now(), error: null });
  },
  setProgress(progress) {
    if (get().phase === 'downloading') set({ progress });
  },
  async check() {
    if (get().phase !== 'idle') return;
    set({ phase: 'checking', error: null });
    try {
      const info = await update_check();
      set({ available: info, phase: info?.installed ? 'ready' : 'idle', checkedAt: Date.now() });
    } catch (error) {
      set({ phase: 'idle', error: messageOf(error, 'Update check failed') });
    }
  },
  async install() {
    if (get().phase !== 'idle' || !get().available) return;
    set({ phase: 'downloading', progress: null, error: null });
    try {
      const info = await update_install();
      set({ available: info, phase: 'ready', progress: null });
    } catch (error) {
      const message = messageOf(error, 'Update failed');
      set({ phase: 'idle', progress: null, error: message });
      toastError('Cannot install the update', message);
    }
  },
  async restart() {
    await emitEvent('app-quit-requested', { restart: true }).catch((error) =>
      toastError('Cannot restart', errorDetail(error)),
    );
  },
}));

export const updaterStore = useUpdaterStore;

export function updateButtonLabel(s: Pick<UpdaterState, 'phase' | 'available' | 'progress'>): string | null {
  if (!s.available) return null;
  if (s.phase === 'ready') return 'Restart to update';
  if (s.phase === 'downloading') {
    const total = s.progress?.total;
    if (!total) return 'Downloading…';
    return `Downloading ${Math.min(100, Math.round(((s.progress?.downloaded ?? 0) / total) * 100))} %`;
  }
  return `Update to ${s.available.version}`;
}

export function updateButtonTooltip(s: Pick<UpdaterState, 'phase' | 'available'>): string {
  if (!s.available) return '';
  if (s.phase === 'ready') return `Relaunch on ${s.available.version}`;
  return `Version ${s.available.version} is available, you run ${s.available.current_version}`;
}

const two = (n: number) => String(n).padStart(2, '0');
// Local time as two-digit hour and minute, whatever the locale's clock.
const clock = (t: number) => {
  const d = new Date(t);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
};

// The Updates row's hint: the first of these that applies.
export function updateHint(s: Pick<UpdaterState, 'phase' | 'available' | 'checkedAt' | 'error'>): string {
  if (s.error) return s.error;
  if (s.phase === 'checking') return 'Checking…';
  if (s.available) {
    if (s.available.installed || s.phase === 'ready') return `${s.available.version} is installed, restart to use it`;
    return `${s.available.version} is available, you run ${s.available.current_version}`;
  }
  if (s.checkedAt !== null) return `Up to date, checked at ${clock(s.checkedAt)}`;
  return 'Checked at startup, then every few hours';
}
