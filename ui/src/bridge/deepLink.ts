// Kept apart from the main bundle and imported on demand, only inside the shell.

import { onDeepLinkUrls } from './events';
import { invoke } from './transport';

// The URLs the application was started with, or null.
export function getCurrent(): Promise<string[] | null> {
  return invoke('shell:deep_link_current', {}) as Promise<string[] | null>;
}

export function onOpenUrl(handler: (urls: string[]) => void) {
  return onDeepLinkUrls(handler);
}
