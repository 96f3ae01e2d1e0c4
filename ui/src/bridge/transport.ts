// The one place that knows how the page reaches the core: the object the shell installs
// as window.__TAVRICK__ before any page script runs. Tests install a fake in its place.

export type Unlisten = () => void;

export interface Transport {
  // Resolves with the command's JSON result; rejects with the core's error value unchanged.
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
  channel: {
    // With `acknowledge`, the page acknowledges the channel's bytes itself (ack) once it has
    // handled them; otherwise they count as handled once onMessage has had them.
    create(onMessage: (message: unknown) => void, options?: { acknowledge?: boolean }): number;
    ack(id: number, bytes: number): void;
    close(id: number): void;
  };
}

declare global {
  interface Window {
    __TAVRICK__?: Transport;
  }
}

let installed: Transport | null = null;

// Replaces the shell's transport (the fake in unit tests); null goes back to the shell's.
export function setTransport(transport: Transport | null): void {
  installed = transport;
}

function currentTransport(): Transport | null {
  if (installed) return installed;
  if (typeof window === 'undefined') return null;
  return window.__TAVRICK__ ?? null;
}

// True inside the application's window, false in a plain browser or without a window.
export function inShell(): boolean {
  return currentTransport() !== null;
}

const NOT_IN_SHELL = 'not running inside the Vantorel Tavrick window';

export function transportOrThrow(): Transport {
  const transport = currentTransport();
  if (!transport) throw NOT_IN_SHELL;
  return transport;
}

export function invoke(cmd: string, args: object): Promise<unknown> {
  try {
    return transportOrThrow().invoke(cmd, args);
  } catch (error) {
    return Promise.reject(error);
  }
}
