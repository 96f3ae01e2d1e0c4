import { useSyncExternalStore } from 'react';
import { systemDarkMode } from '../../components/terminal/connection';

// The system's dark-mode preference, following its changes.
export const useSystemDark = () => useSyncExternalStore(systemDarkMode.subscribe, systemDarkMode.isDark);
