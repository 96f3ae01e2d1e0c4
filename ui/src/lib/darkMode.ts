// The system's dark-mode preference and its changes; false where the media query is not there.

export interface DarkMode {
  isDark(): boolean;
  subscribe(listener: () => void): () => void;
}

const query = () =>
  typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-color-scheme: dark)')
    : null;

export const systemDarkMode: DarkMode = {
  isDark: () => query()?.matches ?? false,
  subscribe(listener) {
    const q = query();
    if (!q) return () => {};
    q.addEventListener('change', listener);
    return () => q.removeEventListener('change', listener);
  },
};
