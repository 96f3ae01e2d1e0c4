import { useSyncExternalStore } from 'react';
import { systemDarkMode } from '../../lib/darkMode';

// The system's dark-mode preference, following its changes.
export const useSystemDark = () => useSyncExternalStore(systemDarkMode.subscribe, systemDarkMode.isDark);
