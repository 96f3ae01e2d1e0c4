// What each dialog and sheet needs to open. The dialogs are always mounted and open while their
// store holds a request.

import { create } from 'zustand';
import type { FinishMode, Workspace } from '../bridge';
import type { NewWorkspacePreset } from '../lib/creation';

export interface RenameRequest {
  title: string;
  description: string;
  placeholder: string;
  current: string | null;
  apply(name: string | null): Promise<unknown>;
}

export const useRenameDialog = create<{
  request: RenameRequest | null;
  open(request: RenameRequest): void;
  dismiss(): void;
}>((set) => ({
  request: null,
  open: (request) => set({ request }),
  dismiss: () => set({ request: null }),
}));

export const useNewWorkspaceDialog = create<{
  open: boolean;
  projectId: number | null;
  preset: NewWorkspacePreset | null;
  show(projectId: number | null, preset?: NewWorkspacePreset | null): void;
  close(): void;
}>((set) => ({
  open: false,
  projectId: null,
  preset: null,
  show: (projectId, preset = null) => set({ open: true, projectId, preset }),
  close: () => set({ open: false, preset: null }),
}));

export const useFinishDialog = create<{
  request: { workspace: Workspace; mode: FinishMode } | null;
  show(workspace: Workspace, mode: FinishMode): void;
  dismiss(): void;
}>((set) => ({
  request: null,
  show: (workspace, mode) => set({ request: { workspace, mode } }),
  dismiss: () => set({ request: null }),
}));

export const useCommitDialog = create<{
  request: { workspace: Workspace; push: boolean } | null;
  show(workspace: Workspace, options?: { push?: boolean }): void;
  dismiss(): void;
}>((set) => ({
  request: null,
  show: (workspace, options = {}) => set({ request: { workspace, push: options.push ?? false } }),
  dismiss: () => set({ request: null }),
}));

function workspaceRequest() {
  return create<{ workspace: Workspace | null; request(workspace: Workspace): void; dismiss(): void }>((set) => ({
    workspace: null,
    request: (workspace) => set({ workspace }),
    dismiss: () => set({ workspace: null }),
  }));
}

export const useOpenPrDialog = workspaceRequest();
export const useDestroyDialog = workspaceRequest();

export const useShortcutsSheet = create<{ open: boolean; show(): void; close(): void }>((set) => ({
  open: false,
  show: () => set({ open: true }),
  close: () => set({ open: false }),
}));

// `used`: opened at least once, so the palette's chunk is wanted.
export const useCommandPalette = create<{ open: boolean; used: boolean; setOpen(open: boolean): void; toggle(): void }>(
  (set) => ({
    open: false,
    used: false,
    setOpen: (open) => set((s) => ({ open, used: s.used || open })),
    toggle: () => set((s) => ({ open: !s.open, used: true })),
  }),
);
