#pragma once
// The page's zoom and the window's sizes in the page's pixels. WebKitGTK zooms the whole page by
// the desktop's text scale (the screen resolution GTK derives from Xft/DPI and GDK_DPI_SCALE, over
// 96), on top of the window scale, so that one CSS pixel covers `zoom` of the window's own (logical)
// pixels. The page speaks in its own pixels; the window is sized in logical ones.

namespace shell {

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The page's zoom for a screen resolution in dots per inch; 1 where GTK knows none (0 or less).
double page_zoom(double resolution);

// `page` in the window's logical pixels, no larger than `area` (the monitor's work area) on
// either side; an empty area caps nothing.
PixelSize window_pixels(PixelSize page, double zoom, PixelSize area);

// The page's pixels of a window of `window` logical pixels.
PixelSize page_pixels(PixelSize window, double zoom);

} // namespace shell
