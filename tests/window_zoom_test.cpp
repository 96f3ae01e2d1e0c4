// The window's sizes in the page's pixels: zoomed by the desktop's text scale, no larger than the
// monitor's work area, and back.
#include "shell/window_zoom.hpp"

#include <gtest/gtest.h>

namespace {

using shell::PixelSize;

TEST(WindowZoom, FollowsTheScreenResolutionThatGtkDerivesFromTheTextScale) {
    struct Case {
        double resolution;
        double zoom;
    };
    const Case cases[] = {
        {96, 1.0},
        {144, 1.5},
        {120, 1.25},
        {192, 2.0},
        {76.8, 0.8},
        // GTK's answer when no setting gives a resolution.
        {-1, 1.0},
        {0, 1.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(shell::page_zoom(c.resolution), c.zoom) << c.resolution;
}

TEST(WindowZoom, ZoomsPageSizesWithinTheWorkArea) {
    struct Case {
        PixelSize page;
        double zoom;
        PixelSize area;
        PixelSize window;
    };
    const Case cases[] = {
        {{1200, 780}, 1.0, {1600, 1000}, {1200, 780}},
        {{1200, 780}, 1.5, {2560, 1600}, {1800, 1170}},
        {{900, 560}, 1.5, {2560, 1600}, {1350, 840}},
        {{420, 540}, 1.25, {1280, 800}, {525, 675}},
        // Larger than the screen: each side stops at the work area's.
        {{1200, 780}, 1.25, {1280, 800}, {1280, 800}},
        {{1200, 780}, 1.5, {1920, 1040}, {1800, 1040}},
        {{1200, 780}, 1.0, {1024, 570}, {1024, 570}},
        // Rounded to the nearest pixel.
        {{1201, 781}, 1.1, {4000, 4000}, {1321, 859}},
        // No work area known: nothing caps.
        {{1200, 780}, 2.0, {0, 0}, {2400, 1560}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::window_pixels(c.page, c.zoom, c.area), c.window)
            << c.page.width << "x" << c.page.height << " at " << c.zoom;
}

TEST(WindowZoom, ReadsWindowSizesBackInThePagesPixels) {
    struct Case {
        PixelSize window;
        double zoom;
        PixelSize page;
    };
    const Case cases[] = {
        {{1800, 1170}, 1.5, {1200, 780}},
        {{1280, 800}, 1.25, {1024, 640}},
        {{1399, 901}, 1.5, {933, 601}},
        {{1200, 780}, 1.0, {1200, 780}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::page_pixels(c.window, c.zoom), c.page) << c.window.width << " at " << c.zoom;
    // The page's size survives the way there and back at any of these zooms.
    for (double zoom : {1.0, 1.1, 1.25, 1.5, 2.0, 2.5})
        for (PixelSize page : {PixelSize{1400, 900}, PixelSize{933, 601}, PixelSize{420, 540}})
            EXPECT_EQ(shell::page_pixels(shell::window_pixels(page, zoom, {}), zoom), page) << zoom;
}

} // namespace
