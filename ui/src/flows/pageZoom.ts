// The page's zoom, as the shell tells it: WebKitGTK zooms the page by the desktop's text scale and
// leaves the zoom out of devicePixelRatio, so what draws or places things in screen pixels (the
// terminal's canvases, the positions of file drops) counts it in.

import { inShell, onWindowZoom, windowZoom } from '../bridge';
import { screenRatio } from '../lib/zoom';

// Asked at the first follower and followed after; null until the shell answers, and for good
// from a shell that does not know it.
let zoom: number | null = null;
const followers = new Set<() => void>();
let asked = false;

const take = (value: unknown) => {
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) return;
  zoom = value;
  followers.forEach((f) => f());
};

function ask() {
  if (asked || !inShell()) return;
  asked = true;
  onWindowZoom(take).catch(() => {});
  windowZoom().then(take, () => {});
}

export function followShellZoom(changed: () => void): () => void {
  ask();
  followers.add(changed);
  return () => followers.delete(changed);
}

// The screen's pixels per CSS pixel now: devicePixelRatio times the zoom.
export function screenPixelRatio(): number {
  ask();
  return screenRatio(window, zoom);
}
