// The one error value the page works with, and how a failure turns into user-facing text.

type AppErrorKind =
  | 'ws_not_installed'
  | 'ws_failed'
  | 'ws_environment'
  | 'project_missing'
  | 'not_git_repository'
  | 'db'
  | 'invalid'
  | 'not_connected'
  | 'unauthorized'
  | 'offline'
  | 'server';

// `kind` is text rather than AppErrorKind: a value with any kind is kept as it came.
export interface AppError {
  kind: AppErrorKind | (string & {});
  message?: string;
}

function isAppError(value: unknown): value is AppError {
  return typeof value === 'object' && value !== null && 'kind' in value;
}

function messageOf(value: unknown): string | undefined {
  if (value instanceof Error) return value.message;
  if (typeof value === 'object' && value !== null && 'message' in value) {
    const message = (value as { message: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return undefined;
}

// Plain objects read better as JSON than as "[object Object]".
function textOf(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return String(value);
  if (typeof value === 'object' && value !== null) {
    try {
      const json = JSON.stringify(value);
      if (json !== undefined) return json;
    } catch {
      // cyclic or otherwise unserialisable: fall through to the plain conversion
    }
  }
  return String(value);
}

export function toAppError(value: unknown): AppError {
  if (isAppError(value)) return value;
  return { kind: 'invalid', message: messageOf(value) ?? textOf(value) };
}

// The detail line of an error toast: the message, else the kind, else the value as text.
export function errorDetail(value: unknown): string {
  const message = messageOf(value);
  if (message) return message;
  if (isAppError(value)) return String(value.kind);
  return textOf(value);
}

// The kinds that come without a message, said in words for a view that shows the failure in place.
const kindSentences: Partial<Record<AppErrorKind, string>> = {
  not_connected: 'Vantorel is not connected in Tavrick.',
};

// A failure as a sentence: the message, else the kind's sentence, else the detail text.
export function errorSentence(value: unknown): string {
  const said = isAppError(value) && !messageOf(value) ? kindSentences[value.kind as AppErrorKind] : undefined;
  return said ?? errorDetail(value);
}
