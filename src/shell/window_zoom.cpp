#include "shell/window_zoom.hpp"

#include <algorithm>
#include <cmath>

namespace shell {

namespace {

// The resolution GTK assumes without a setting, and the one at which WebKit does not zoom.
constexpr double kUnzoomedDpi = 96.0;

int scaled(int side, double factor) {
    return static_cast<int>(std::lround(side * factor));
}

int capped(int side, int limit) {
    return limit > 0 ? std::min(side, limit) : side;
}

int rounded_up(int pixels, int scale) {
    return (std::max(0, pixels) + scale - 1) / scale;
}

// The frame's side at `from` within [low, high - length], or `low` when it cannot fit.
int within(int from, int low, int high, int length) {
    return std::max(low, std::min(from, high - length));
}

} // namespace

double page_zoom(double resolution) {
    if (!(resolution > 0) || !std::isfinite(resolution))
        return 1.0;
    return resolution / kUnzoomedDpi;
}

PixelSize window_pixels(PixelSize page, double zoom, PixelSize area) {
    return {capped(scaled(page.width, zoom), area.width), capped(scaled(page.height, zoom), area.height)};
}

PixelSize page_pixels(PixelSize window, double zoom) {
    return {scaled(window.width, 1.0 / zoom), scaled(window.height, 1.0 / zoom)};
}

FrameExtents logical_extents(FrameExtents device, int scale) {
    scale = std::max(1, scale);
    int left = rounded_up(device.left, scale);
    int top = rounded_up(device.top, scale);
    // Each pair is rounded up as a whole, so that a border of one pixel on either side at a
    // scale of 2 costs the window one logical pixel, not two.
    return {left, std::max(0, rounded_up(device.left + device.right, scale) - left), top,
            std::max(0, rounded_up(device.top + device.bottom, scale) - top)};
}

PixelSize room_for_window(PixelSize area, FrameExtents frame) {
    auto side = [](int length, int taken) { return length > 0 ? std::max(1, length - taken) : length; };
    return {side(area.width, frame.left + frame.right), side(area.height, frame.top + frame.bottom)};
}

PixelPoint centred(PixelRect area, PixelSize size, FrameExtents frame) {
    int width = size.width + frame.left + frame.right;
    int height = size.height + frame.top + frame.bottom;
    return {area.x + std::max(0, (area.width - width) / 2), area.y + std::max(0, (area.height - height) / 2)};
}

PixelPoint kept_inside(PixelRect area, PixelPoint at, PixelSize size, FrameExtents frame) {
    return {within(at.x, area.x, area.x + area.width, size.width + frame.left + frame.right),
            within(at.y, area.y, area.y + area.height, size.height + frame.top + frame.bottom)};
}

} // namespace shell
