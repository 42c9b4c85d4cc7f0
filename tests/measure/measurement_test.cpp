/*
 * Runs measureDarkArea on small in-memory pictures and checks its counts, its texts and how it
 * changes the pixels. Each call turns the limit text into a packed limit colour and counts a pixel
 * dark when its colour is below that limit, light otherwise. It paints every dark pixel green in
 * place. Both counts are then shown as areas along the calibration's line, slope × count +
 * intercept, with two decimals and the given separator.
 */
#include "measure/measurement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kGreenArgb = 0xFF008000u;
// With no dark pixels the dark area is only the intercept, -2.045003, shown as -2.05 or -2,05.
const measure::Calibration kDefaultCalibration{0.062166f, -2.045003f};

struct Picture {
    std::vector<std::uint32_t> pixels;
    measure::PixelRows rows;

    // The fixed seed gives every run the same pixels. Alpha is forced to 0xFF. rows points into
    // this object's own pixels, so measuring repaints them.
    Picture(int width, int height, std::uint32_t seed) : pixels(static_cast<std::size_t>(width) * height)
    {
        std::mt19937 random(seed);
        for (auto& pixel : pixels)
            pixel = static_cast<std::uint32_t>(random()) | 0xFF000000u;
        rows = {pixels.data(), width, width, height};
    }
};

TEST(Measurement, WithoutAPictureBothAreasShowTheIntercept)
{
    int progressCalls = 0;
    // With no rows nothing is scanned and the progress callback never runs. The limit is still
    // converted, and both areas are 0 × slope + intercept.
    const auto result =
        measure::measureDarkArea(nullptr, kDefaultCalibration, "100", ',', [&](int) { ++progressCalls; });
    EXPECT_EQ(result.limitColor, 6579300.0); // stored even without a scan
    EXPECT_EQ(result.counts.dark, 0u);
    EXPECT_EQ(result.counts.light, 0u);
    EXPECT_EQ(result.pictureAreaText, "-2,05");
    EXPECT_EQ(result.darkAreaText, "-2,05");
    EXPECT_EQ(result.darkPixelsText, "0");
    EXPECT_EQ(progressCalls, 0);
}

struct LimitTextCase {
    std::string limitText;
    double limitColor;
    bool noneDark;
    bool allDark;
};

// Lets gtest name a failing case by its limit text.
void PrintTo(const LimitTextCase& c, std::ostream* out) { *out << '"' << c.limitText << '"'; }

class MeasurementLimits : public testing::TestWithParam<LimitTextCase> {};

TEST_P(MeasurementLimits, ReadTheLimitTextAndScan)
{
    const LimitTextCase& c = GetParam();
    Picture picture(37, 11, 3);
    const std::vector<std::uint32_t> before = picture.pixels;
    const auto result = measure::measureDarkArea(&picture.rows, kDefaultCalibration, c.limitText, '.');

    EXPECT_EQ(result.limitColor, c.limitColor);
    EXPECT_EQ(result.counts.dark + result.counts.light, before.size());
    // A limit colour of 0 or less has nothing below it, so no pixel is dark or repainted. "256"
    // gives 16843008, above 16777215, the largest packed colour, so every pixel turns green.
    if (c.noneDark) {
        EXPECT_EQ(result.counts.dark, 0u);
        EXPECT_EQ(picture.pixels, before);
        EXPECT_EQ(result.darkAreaText, "-2.05");
    }
    if (c.allDark) {
        EXPECT_EQ(result.counts.light, 0u);
        EXPECT_EQ(picture.pixels, std::vector<std::uint32_t>(before.size(), kGreenArgb));
    }
    EXPECT_EQ(result.darkPixelsText, std::to_string(result.counts.dark));
}

INSTANTIATE_TEST_SUITE_P(Texts, MeasurementLimits,
                         testing::Values(LimitTextCase{"", 0.0, true, false},
                                         LimitTextCase{"abc", 0.0, true, false},
                                         LimitTextCase{"0", 0.0, true, false},
                                         LimitTextCase{"-5", -328965.0, true, false},
                                         LimitTextCase{"128", 8421504.0, false, false},
                                         LimitTextCase{"256", 16843008.0, false, true},
                                         LimitTextCase{"1e999", std::numeric_limits<double>::infinity(), false, true}));

TEST(Measurement, AreasFollowTheLineOnBothCounts)
{
    // 200 x 200 = 40000 pixels, all white: at T=256 every one is dark, and both
    // counts are past 32767, so the line is evaluated in double:
    // 0.062166f * 40000 - 2.045003f = 2484.5951...
    std::vector<std::uint32_t> pixels(200 * 200, 0xFFFFFFFFu);
    const measure::PixelRows rows{pixels.data(), 200, 200, 200};
    const auto result = measure::measureDarkArea(&rows, kDefaultCalibration, "256", ',');
    EXPECT_EQ(result.darkPixelsText, "40000");
    EXPECT_FALSE(result.pictureArea.singlePrecision);
    EXPECT_EQ(result.pictureAreaText, "2484,60");
    EXPECT_EQ(result.darkAreaText, "2484,60");

    // At T=255 white stays light: the dark area is the intercept, the picture
    // area unchanged.
    std::vector<std::uint32_t> white(200 * 200, 0xFFFFFFFFu);
    // A fresh white picture is needed because the first call turned every pixel green, and green
    // would count as dark at 255 too.
    const measure::PixelRows whiteRows{white.data(), 200, 200, 200};
    // White packs to 16777215, exactly the limit colour for 255, and a pixel at the limit counts
    // as light.
    const auto light = measure::measureDarkArea(&whiteRows, kDefaultCalibration, "255", ',');
    EXPECT_EQ(light.darkPixelsText, "0");
    EXPECT_EQ(light.pictureAreaText, "2484,60");
    EXPECT_EQ(light.darkAreaText, "-2,05");
}

TEST(Measurement, SecondCalculationCountsTheGreenPixelsAgain)
{
    // After the first pass the dark pixels are green, 32768 when packed. That is below every limit
    // colour used here (65793 for a limit of 1), so the second pass counts them dark again and
    // repaints nothing new.
    for (const char* limit : {"1", "100", "200.5", "255"}) {
        Picture picture(1031, 7, 11);
        const auto first = measure::measureDarkArea(&picture.rows, kDefaultCalibration, limit, ',');
        const std::vector<std::uint32_t> marked = picture.pixels;
        const auto second = measure::measureDarkArea(&picture.rows, kDefaultCalibration, limit, ',');

        EXPECT_GT(first.counts.dark, 0u) << limit;
        EXPECT_EQ(second.counts.dark, first.counts.dark) << limit;
        EXPECT_EQ(second.darkAreaText, first.darkAreaText) << limit;
        EXPECT_EQ(picture.pixels, marked) << limit;
    }
}

TEST(Measurement, ProgressReachesTheLastColumn)
{
    Picture picture(1500, 3, 5);
    std::vector<int> columns;
    // The callback receives column indices. Only the first, 0, and the last, width − 1 = 1499, are
    // checked.
    measure::measureDarkArea(&picture.rows, kDefaultCalibration, "100", ',', [&](int x) { columns.push_back(x); });
    ASSERT_FALSE(columns.empty());
    EXPECT_EQ(columns.front(), 0);
    EXPECT_EQ(columns.back(), 1499);
}

} // namespace
