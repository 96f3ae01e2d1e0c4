#pragma once
// The page's zoom and the window's sizes in the page's pixels. WebKitGTK zooms the whole page by
// the desktop's text scale (the screen resolution GTK derives from Xft/DPI and GDK_DPI_SCALE, over
// 96), on top of the window scale, so that one CSS pixel covers `zoom` of the window's own (logical)
// pixels. The page speaks in its own pixels; the window is sized in logical ones. Under a window
// manager the window's frame (its title bar and borders) takes room of the work area too, so that
// sizes are capped and places found for the frame and the window together.

namespace shell {

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

struct PixelPoint {
    int x = 0;
    int y = 0;
    bool operator==(const PixelPoint&) const = default;
};

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What the frame adds on each side of the window, in logical pixels; none without a window
// manager.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    bool operator==(const FrameExtents&) const = default;
};

// The page's zoom for a screen resolution in dots per inch; 1 where GTK knows none (0 or less).
double page_zoom(double resolution);

// `page` in the window's logical pixels, no larger than `area` (the room in the monitor's work
// area) on either side; an empty area caps nothing.
PixelSize window_pixels(PixelSize page, double zoom, PixelSize area);

// The page's pixels of a window of `window` logical pixels.
PixelSize page_pixels(PixelSize window, double zoom);

// The frame of the window manager's extents (_NET_FRAME_EXTENTS, in the screen's pixels) at a
// window scale of `scale`, rounded up so that the frame's whole width and height are counted.
FrameExtents logical_extents(FrameExtents device, int scale);

// The room the window has inside `area` beside its frame; an empty area stays empty.
PixelSize room_for_window(PixelSize area, FrameExtents frame);

// Where the frame's top-left corner goes for a window of `size` to stand in the middle of `area`,
// no further up or left than the area's own corner.
PixelPoint centred(PixelRect area, PixelSize size, FrameExtents frame);

// Where the frame's top-left corner at `at` goes for the frame and a window of `size` to lie
// within `area`, moved as little as it can; the area's top-left wins where they do not fit.
PixelPoint kept_inside(PixelRect area, PixelPoint at, PixelSize size, FrameExtents frame);

} // namespace shell
