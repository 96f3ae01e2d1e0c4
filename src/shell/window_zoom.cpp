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

} // namespace shell
