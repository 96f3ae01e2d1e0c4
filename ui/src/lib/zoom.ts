// The screen's pixels per CSS pixel in our window. WebKitGTK zooms the page by the desktop's text
// scale and leaves the zoom out of devicePixelRatio. `zoom` is the shell's word for it (the
// window's pixels per CSS pixel); without one, the zoom shows as the window's width (outerWidth, in
// its own pixels) over the page's (innerWidth, in CSS pixels), to hundredths, as a page width is a
// whole number of CSS pixels.
export function screenRatio(
  view: Pick<Window, 'devicePixelRatio' | 'outerWidth' | 'innerWidth'>,
  zoom: number | null = null,
): number {
  const device = view.devicePixelRatio > 0 ? view.devicePixelRatio : 1;
  if (zoom !== null && zoom > 0) return device * zoom;
  if (!(view.outerWidth > 0 && view.innerWidth > 0)) return device;
  const measured = Math.round((view.outerWidth / view.innerWidth) * 100) / 100;
  return measured > 0 ? device * measured : device;
}
