// What the App root toggles from the menu. Kept nowhere: every page load starts with the sidebar
// shown.

import { create } from 'zustand';

export const useLayoutStore = create<{
  sidebarHidden: boolean;
  toggleSidebar(): void;
}>((set) => ({
  sidebarHidden: false,
  toggleSidebar: () => set((s) => ({ sidebarHidden: !s.sidebarHidden })),
}));
