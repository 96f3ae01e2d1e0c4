// The window's two shapes: the small fixed sign-in window and the normal resizable one, with the
// normal size remembered in the page's local storage while the sign-in shape is shown. Sizes are in
// the page's pixels: the shell zooms them as the desktop's text scale zooms the page, so that the
// page keeps its room under larger text.

import {
  windowCenter,
  windowInnerSize,
  windowIsFullscreen,
  windowSetFullscreen,
  windowSetMaximizable,
  windowSetMinSize,
  windowSetResizable,
  windowSetSize,
  windowUnmaximize,
  type Size,
} from '../bridge';

const WINDOW_SIZE_KEY = 'vantorel-tavrick.app-window-size';
const SIGN_IN_SIZE: Size = { width: 420, height: 540 };
const NORMAL_SIZE: Size = { width: 1200, height: 780 };
const MIN_SIZE: Size = { width: 900, height: 560 };

const bigEnough = (s: Size) => s.width >= MIN_SIZE.width && s.height >= MIN_SIZE.height;

function rememberedSize(): Size | null {
  try {
    const raw = window.localStorage.getItem(WINDOW_SIZE_KEY);
    if (raw === null) return null;
    const parsed: unknown = JSON.parse(raw);
    if (typeof parsed !== 'object' || parsed === null) return null;
    const { width, height } = parsed as Record<string, unknown>;
    if (typeof width !== 'number' || typeof height !== 'number') return null;
    if (!Number.isFinite(width) || !Number.isFinite(height)) return null;
    const size = { width, height };
    return bigEnough(size) ? size : null;
  } catch {
    return null;
  }
}

function rememberSize(size: Size): void {
  try {
    window.localStorage.setItem(WINDOW_SIZE_KEY, JSON.stringify({ width: size.width, height: size.height }));
  } catch {
    // storage unavailable: the next normal shape uses the default size
  }
}

// Centring is best effort: Wayland compositors refuse to let a client place its window.
const centre = () => windowCenter().catch(() => {});

export async function setSignInWindow(signedOut: boolean): Promise<void> {
  if (signedOut) {
    // The shell answers these once the window manager has applied them, so the size read next is
    // the un-maximized one.
    if (await windowIsFullscreen()) await windowSetFullscreen(false);
    await windowUnmaximize();
    const size = await windowInnerSize();
    if (bigEnough(size)) rememberSize(size);
    await windowSetMinSize(null);
    await windowSetSize(SIGN_IN_SIZE);
    await windowSetResizable(false);
    await windowSetMaximizable(false);
    await centre();
    return;
  }
  await windowSetResizable(true);
  await windowSetMaximizable(true);
  await windowSetMinSize(MIN_SIZE);
  await windowSetSize(rememberedSize() ?? NORMAL_SIZE);
  await centre();
}
