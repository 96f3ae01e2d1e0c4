// kestrin: links from a browser, a chat or the board: which action, which board item, which tab.

import { boardRefPattern, refKind } from './board';

export interface DeepLinkAction {
  action: string;
  ref: string | null;
  params: Record<string, string>;
}

export type DeepLinkTab = { kind: 'agent' } | { kind: 'shell' } | { kind: 'command'; name: string };

export interface DeepLinkTarget {
  ref: string;
  kind: 'task' | 'milestone';
  run: boolean;
  tab: DeepLinkTab | null;
}

// Both kestrin://open/REF and kestrin:open/REF: without the slashes the action is the first
// path part.
export function parseDeepLink(text: string): DeepLinkAction | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'kestrin:') return null;
  const parts = url.pathname.split('/').filter(Boolean).map(safeDecode);
  const action = url.host ? safeDecode(url.host) : (parts.shift() ?? '');
  if (!action) return null;
  const params: Record<string, string> = {};
  url.searchParams.forEach((value, key) => (params[key] = value));
  return { action, ref: parts[0] ?? null, params };
}

function safeDecode(part: string): string {
  try {
    return decodeURIComponent(part);
  } catch {
    return part;
  }
}

const tabOf = (name: string | undefined): DeepLinkTab | null =>
  name === undefined ? null : name === 'agent' ? { kind: 'agent' } : name === 'shell' ? { kind: 'shell' } : { kind: 'command', name };

export function deepLinkTarget(action: DeepLinkAction): DeepLinkTarget | null {
  const ref = (action.ref ?? '').toUpperCase();
  if (!boardRefPattern.test(ref)) return null;
  const kind = refKind(ref);
  if (action.action === 'open') return { ref, kind, run: false, tab: tabOf(action.params.tab) };
  const cmd = action.params.cmd;
  if (action.action === 'run' && cmd) return { ref, kind, run: true, tab: { kind: 'command', name: cmd } };
  return null;
}
