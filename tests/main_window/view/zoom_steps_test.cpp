// The zoom steps a user walks through, from fit to the largest.

#include "main_window/view/zoom_steps.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace main_window::view;

// The room of the window's view: 437 x 325 inside its frame, less img's frame.
constexpr int kRoomWidth = 433, kRoomHeight = 321;
constexpr int kLongest = (1 << 24) - 1 - 4;

std::vector<double> walk(double from, const ZoomRange& range, bool in)
{
    std::vector<double> steps{from};
    for (;;) {
        const double next = in ? zoomedIn(steps.back(), range) : zoomedOut(steps.back(), range);
        if (next == steps.back())
            return steps;
        steps.push_back(next);
    }
}

TEST(ZoomSteps, FitKeepsTheWholePictureInsideTheRoomAndNeverEnlarges)
{
    struct Case {
        int width, height;
        double fit;
    } const cases[] = {
        {6000, 4000, 433.0 / 6000}, // wide: the width decides
        {4000, 6000, 321.0 / 6000}, // tall: the height decides
        {433, 321, 1.0},            // exactly the room
        {10, 10, 1.0},              // small pictures stay at their size
        {40000, 10, 433.0 / 40000},
    };
    for (const Case& c : cases) {
        const ZoomRange range = zoomRange(c.width, c.height, kRoomWidth, kRoomHeight, kLongest);
        EXPECT_DOUBLE_EQ(range.fit, c.fit) << c.width << " x " << c.height;
        EXPECT_DOUBLE_EQ(range.largest, 8.0);
    }
}

TEST(ZoomSteps, WalkFromFitToEightTimesAndBack)
{
    const ZoomRange range = zoomRange(6000, 4000, kRoomWidth, kRoomHeight, kLongest);
    const double fit = 433.0 / 6000; // 7.2 %, between 1/16 and 1/8
    const std::vector<double> up{fit, 1.0 / 8, 1.0 / 4, 1.0 / 2, 2.0 / 3, 1, 2, 4, 8};
    EXPECT_EQ(walk(fit, range, true), up);
    EXPECT_EQ(walk(8, range, false), std::vector<double>(up.rbegin(), up.rend()));
    EXPECT_EQ(zoomedOut(1, range), 2.0 / 3);
    EXPECT_EQ(zoomedIn(1, range), 2.0);
}

TEST(ZoomSteps, AHugePictureGoesBelowASixtyFourthAndAPictureSmallerThanTheRoomNotBelowItsSize)
{
    const ZoomRange huge = zoomRange(100000, 30000, kRoomWidth, kRoomHeight, kLongest);
    EXPECT_EQ(zoomedOut(1.0 / 64, huge), huge.fit);
    EXPECT_EQ(zoomedIn(huge.fit, huge), 1.0 / 64);

    const ZoomRange small = zoomRange(200, 100, kRoomWidth, kRoomHeight, kLongest);
    EXPECT_EQ(zoomedOut(1, small), 1.0);
    EXPECT_EQ(zoomedIn(1, small), 2.0);
}

TEST(ZoomSteps, EnlargingStopsWhereTheViewCouldNoLongerHoldThePicture)
{
    // A widget is at most 2^24 - 1 pixels long.
    EXPECT_EQ(zoomRange(3'000'000, 10, kRoomWidth, kRoomHeight, kLongest).largest, 4.0);
    EXPECT_EQ(zoomRange(10, 9'000'000, kRoomWidth, kRoomHeight, kLongest).largest, 1.0);
    EXPECT_EQ(zoomedIn(1, zoomRange(10, 9'000'000, kRoomWidth, kRoomHeight, kLongest)), 1.0);
}

} // namespace
