// Sends the page's own uncaught errors to the core's log, each distinct message once.

import { report_frontend_error } from './commands';

const MAX_REPORTS = 20;

interface ErrorReport {
  message: string;
  stack: string | null;
}

function toReport(value: unknown): ErrorReport {
  if (value instanceof Error) return { message: `${value.name}: ${value.message}`, stack: value.stack ?? null };
  if (typeof value === 'string') return { message: value, stack: null };
  let json: string | undefined;
  try {
    json = JSON.stringify(value);
  } catch {
    json = undefined;
  }
  return { message: json ?? String(value), stack: null };
}

// Lasts for the page's lifetime, so a reinstall does not report the same message again.
const reported = new Set<string>();
let installed: (() => void) | null = null;

function report(value: unknown): void {
  const { message, stack } = toReport(value);
  if (reported.has(message) || reported.size >= MAX_REPORTS) return;
  reported.add(message);
  report_frontend_error(message, stack).catch(() => {});
}

// Installs the listeners once per page; the returned function removes them.
export function installErrorReports(): () => void {
  if (installed) return installed;
  const onError = (event: ErrorEvent) => report(event.error ?? event.message);
  const onRejection = (event: PromiseRejectionEvent) => report(event.reason);
  window.addEventListener('error', onError);
  window.addEventListener('unhandledrejection', onRejection);
  const uninstall = () => {
    window.removeEventListener('error', onError);
    window.removeEventListener('unhandledrejection', onRejection);
    if (installed === uninstall) installed = null;
  };
  installed = uninstall;
  return uninstall;
}
