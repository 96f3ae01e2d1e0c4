// The window's sizes in the page's pixels: zoomed by the desktop's text scale, no larger than the
// monitor's work area beside the window manager's frame, and back; where the frame goes for the
// window to stand centred, or whole on the work area.
#include "shell/window_zoom.hpp"

#include <gtest/gtest.h>

namespace {

using shell::FrameExtents;
using shell::PixelPoint;
using shell::PixelRect;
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

TEST(WindowZoom, CountsTheFramesWholeWidthAndHeightInLogicalPixels) {
    struct Case {
        FrameExtents device;
        int scale;
        FrameExtents logical;
    };
    const Case cases[] = {
        // No window manager.
        {{0, 0, 0, 0}, 1, {0, 0, 0, 0}},
        {{0, 0, 0, 0}, 2, {0, 0, 0, 0}},
        {{1, 1, 20, 5}, 1, {1, 1, 20, 5}},
        // A border of one pixel each side costs one logical pixel across, not two; the title bar
        // and the handle together cost 13 (25 of the screen's pixels, rounded up).
        {{1, 1, 20, 5}, 2, {1, 0, 10, 3}},
        {{1, 1, 20, 1}, 2, {1, 0, 10, 1}},
        {{4, 4, 30, 4}, 3, {2, 1, 10, 2}},
        // A scale of none is taken as 1.
        {{2, 2, 10, 2}, 0, {2, 2, 10, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::logical_extents(c.device, c.scale), c.logical)
            << c.device.left << "," << c.device.right << "," << c.device.top << "," << c.device.bottom
            << " at " << c.scale;
}

TEST(WindowZoom, CapsAWindowThatFillsTheWorkAreaBesideItsFrame) {
    // The normal shape at a scale of 2 and a text scale of 1.25 on a screen of 2560×1600 (a work
    // area of 1280×800) under a frame of 1, 1, 20 and 5 screen pixels.
    auto frame = shell::logical_extents({1, 1, 20, 5}, 2);
    auto room = shell::room_for_window({1280, 800}, frame);
    EXPECT_EQ(room, (PixelSize{1279, 787}));
    auto size = shell::window_pixels({1200, 780}, 1.25, room);
    EXPECT_EQ(size, (PixelSize{1279, 787}));
    auto at = shell::centred({0, 0, 1280, 800}, size, frame);
    EXPECT_EQ(at, (PixelPoint{0, 0}));
    // No frame: the whole area; an unknown area stays unknown, caps nothing.
    EXPECT_EQ(shell::room_for_window({1280, 800}, {}), (PixelSize{1280, 800}));
    EXPECT_EQ(shell::room_for_window({0, 0}, frame), (PixelSize{0, 0}));
}

TEST(WindowZoom, CentresTheWindowWithItsFrame) {
    struct Case {
        PixelRect area;
        PixelSize size;
        FrameExtents frame;
        PixelPoint at;
    };
    const Case cases[] = {
        {{0, 0, 1600, 1000}, {1200, 780}, {}, {200, 110}},
        {{0, 0, 1600, 1000}, {1200, 780}, {1, 1, 20, 5}, {199, 97}},
        // A work area beside a panel on the left and one on top.
        {{48, 30, 1552, 970}, {1200, 780}, {1, 1, 20, 5}, {223, 112}},
        // Larger than the area: its corner.
        {{48, 30, 1552, 970}, {1600, 1000}, {1, 1, 20, 5}, {48, 30}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::centred(c.area, c.size, c.frame), c.at) << c.size.width << "x" << c.size.height;
}

TEST(WindowZoom, KeepsTheFrameInsideTheWorkAreaMovingItAsLittleAsItCan) {
    struct Case {
        PixelPoint from;
        PixelSize size;
        PixelPoint to;
    };
    const FrameExtents frame{1, 1, 20, 5};
    const PixelRect area{0, 0, 1600, 1000};
    const Case cases[] = {
        // Inside: stays.
        {{100, 100}, {1200, 780}, {100, 100}},
        // Its frame past the bottom and the right: moved up and left just enough.
        {{0, 6}, {1598, 975}, {0, 0}},
        {{500, 300}, {1200, 780}, {398, 195}},
        // Above or left of the area: moved in.
        {{-40, -10}, {1200, 780}, {0, 0}},
        // Too large to fit: at the area's corner.
        {{300, 300}, {1700, 1100}, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::kept_inside(area, c.from, c.size, frame), c.to) << c.from.x << "," << c.from.y;
}

} // namespace
