/*
 * Checks the Packed and Brightness darkness rules against slow versions written here. It covers
 * the per-pixel test, the counting and marking scans, the rule histogram with every counting loop,
 * thread sharing and its Otsu edge, and region parsing and cropping. Pictures come from seeded
 * generators, so each run sees the same pixels. Marking rewrites dark pixels to opaque green in
 * place, so a check that both counts and marks one picture counts first, and each limit works on a
 * fresh copy.
 */
#include "measure/dark_rule.h"
#include "measure/dark_scan.h"
#include "measure/region.h"
#include "measure/rule_histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using measure::DarkRule;

std::uint32_t argb(int red, int green, int blue)
{
    return 0xFF000000u | static_cast<std::uint32_t>(red << 16 | green << 8 | blue);
}

// Written apart from the program's own: the rules as a person states them.
double slowBrightness(std::uint32_t pixel)
{
    const int red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
    // Rounds half up the sum 0.299 red + 0.587 green + 0.114 blue; (254,255,255) gives 254.701 and
    // so 255.
    return std::floor((299.0 * red + 587.0 * green + 114.0 * blue) / 1000.0 + 0.5);
}

// Dark means strictly below the limit. The packed rule reads red as the low byte and blue as the
// high one, and compares the result with 65793 times the limit. At limit 100 that is 6579300, so
// yellow, packed 65535, is dark and navy, packed 8388608, is light. A NaN limit makes every
// comparison false, so nothing is dark.
bool slowIsDark(DarkRule rule, std::uint32_t pixel, double limit)
{
    const int red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
    if (rule == DarkRule::Brightness)
        return slowBrightness(pixel) < limit;
    const double packed = red + 256.0 * green + 65536.0 * blue;
    return packed < (limit + 256.0 * limit) + 65536.0 * limit;
}

struct Picture {
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    // The fields are first row, stride, width and height, with stride equal to width; the pointer
    // is writable so marking scans can rewrite pixels through it.
    measure::PixelRows rows() const { return {const_cast<std::uint32_t*>(pixels.data()), width, width, height}; }
};

// Random colours, greys and the colours the rules disagree on.
Picture randomPicture(int width, int height, unsigned seed)
{
    // Each pixel takes one draw: its low two bits pick the kind of colour and its upper 24 bits
    // the colour itself.
    Picture picture{std::vector<std::uint32_t>(std::size_t(width) * height), width, height};
    std::mt19937 random(seed);
    for (std::uint32_t& pixel : picture.pixels) {
        const std::uint32_t draw = random();
        switch (draw % 4) {
        case 0: pixel = 0xFF000000u | (draw >> 8); break;
        case 1: { const int v = int(draw >> 8) & 0xFF; pixel = argb(v, v, v); break; }
        case 2: pixel = argb(255, 255, int(draw >> 8) & 0x7F); break; // yellowish
        default: pixel = argb(0, 0, int(draw >> 8) & 0xFF); break;     // bluish
        }
    }
    return picture;
}

const double kLimits[] = {-1.0, 0.0, 0.5, 1.0, 15.0, 15.2, 99.5, 100.0, 128.0, 200.9, 254.0, 255.0, 255.5, 256.0,
                          1e300, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};

TEST(DarkRule, ColoursTheRulesDisagreeOn)
{
    struct Case { std::uint32_t pixel; double limit; bool packedDark; bool brightnessDark; };
    const Case cases[] = {
        {argb(255, 255, 0), 100, true, false},   // yellow: blue 0 decides the packed rule
        {argb(0, 0, 128), 100, false, true},     // navy: blue 128 is above 100, but it looks dark
        {argb(99, 99, 99), 100, true, true},
        {argb(100, 100, 100), 100, false, false}, // equal to the limit counts as light
        {argb(255, 255, 99), 100, true, false},
        {argb(0, 0, 101), 100, false, true},
        {argb(255, 255, 255), 255, false, false},
        {argb(254, 255, 255), 255, true, false},  // brightness of 254.7 rounds to 255
        {argb(1, 0, 0), 1, true, true},           // 0.299 rounds down to 0
        {argb(2, 0, 0), 1, true, false},          // 0.598 rounds up to 1
    };
    // (2,0,0) at limit 1 shows the split: its brightness 0.598 rounds to 1, which is not below 1,
    // so it is light, while its packed value 2 is far below 65793, so it is dark.
    for (const Case& c : cases) {
        EXPECT_EQ(measure::isDark(measure::darkTestFor(DarkRule::Packed, c.limit), c.pixel), c.packedDark) << std::hex << c.pixel;
        EXPECT_EQ(measure::isDark(measure::darkTestFor(DarkRule::Brightness, c.limit), c.pixel), c.brightnessDark)
            << std::hex << c.pixel;
    }
}

TEST(DarkRule, BrightnessOfEveryGreyAndChannelIsTheRoundedWeightedSum)
{
    for (int v = 0; v < 256; ++v)
        for (const std::uint32_t pixel : {argb(v, v, v), argb(v, 0, 0), argb(0, v, 0), argb(0, 0, v), argb(v, 255 - v, v / 2)})
            ASSERT_EQ(measure::brightnessFromArgb(pixel), slowBrightness(pixel)) << std::hex << pixel;
}

TEST(DarkRule, BrightnessOfEveryColourIsTheWholeNumberDivision)
{
    // Runs through all 2^24 colours; adding 500 before the whole-number division rounds half up
    // like the reference, and the largest sum, 255500, fits easily in 32 bits.
    for (std::uint32_t colour = 0; colour < (1u << 24); ++colour) {
        const std::uint32_t red = colour >> 16, green = (colour >> 8) & 0xFF, blue = colour & 0xFF;
        const std::int32_t expected = static_cast<std::int32_t>((299 * red + 587 * green + 114 * blue + 500) / 1000);
        ASSERT_EQ(measure::brightnessFromArgb(0xFF000000u | colour), expected) << std::hex << colour;
    }
}

TEST(DarkRule, NamesReadBack)
{
    // Each rule's name must read back to that rule, while the capitalised, empty and space-padded
    // strings must find none.
    for (const DarkRule rule : {DarkRule::Packed, DarkRule::Brightness})
        EXPECT_EQ(measure::ruleFromName(measure::ruleName(rule)), rule);
    EXPECT_FALSE(measure::ruleFromName("Packed"));
    EXPECT_FALSE(measure::ruleFromName(""));
    EXPECT_FALSE(measure::ruleFromName("brightness "));
}

TEST(DarkRule, ScansMarkAndCountLikeTheSlowRuleAtEveryLimit)
{
    // Wider than a band of the scan, and widths around the vector steps' remainders.
    for (const int width : {2100, 1, 7, 8, 9, 15, 16, 17, 23, 24, 31})
    for (const DarkRule rule : {DarkRule::Packed, DarkRule::Brightness}) {
        const Picture original = randomPicture(width, 7, 5);
        SCOPED_TRACE(width);
        for (const double limit : kLimits) {
            Picture picture = original;
            std::uint64_t expected = 0;
            for (const std::uint32_t pixel : original.pixels)
                expected += slowIsDark(rule, pixel, limit) ? 1 : 0;
            const measure::DarkTest test = measure::darkTestFor(rule, limit);
            // Counting comes before marking on the same copy, because marked pixels are green and
            // counting them afterwards would give a different result.
            const measure::DarkCounts counted = measure::countDarkPixels(picture.rows(), test);
            ASSERT_EQ(picture.pixels, original.pixels) << "counting changes nothing";
            const measure::DarkCounts marked = measure::markDarkPixels(picture.rows(), test);
            EXPECT_EQ(marked.dark, expected) << measure::ruleName(rule) << " " << limit;
            EXPECT_EQ(counted.dark, expected);
            EXPECT_EQ(marked.light + marked.dark, original.pixels.size());
            for (std::size_t i = 0; i < original.pixels.size(); ++i)
                ASSERT_EQ(picture.pixels[i], slowIsDark(rule, original.pixels[i], limit) ? 0xFF008000u : original.pixels[i]);
        }
    }
}

TEST(RuleHistogram, DarkCountAtAnyLimitItCanTellEqualsTheScan)
{
    Picture picture = randomPicture(301, 57, 9);
    for (const DarkRule rule : {DarkRule::Packed, DarkRule::Brightness}) {
        measure::RuleHistogram histogram(rule);
        histogram.add(picture.rows());
        EXPECT_EQ(histogram.total(), picture.pixels.size());
        // Whole limits from -1 to 257 lie on bin edges under both rules, so each one must have an
        // answer.
        for (int whole = -1; whole <= 257; ++whole) {
            const auto count = histogram.darkCountAt(whole);
            ASSERT_TRUE(count) << whole;
            EXPECT_EQ(*count, measure::countDarkPixels(picture.rows(), measure::darkTestFor(rule, whole)).dark) << whole;
        }
        for (const double limit : kLimits) {
            const auto count = histogram.darkCountAt(limit);
            // Above 255 the packed grey lies beyond white: all dark, whole or not.
            const bool whole = std::isnan(limit) || limit <= 0 || limit > 255 || limit == std::floor(limit);
            if (rule == DarkRule::Packed && !whole) {
                EXPECT_FALSE(count) << limit;
                continue;
            }
            ASSERT_TRUE(count) << limit;
            EXPECT_EQ(*count, measure::countDarkPixels(picture.rows(), measure::darkTestFor(rule, limit)).dark) << limit;
        }
    }
}

TEST(RuleHistogram, PackedBinIsTheQuotientByTheGreyStep)
{
    std::mt19937 random(3);
    for (int i = 0; i < 200000; ++i) {
        // The first 768 pixels are greys minus 0, 1 or 2 as whole words, which lands right at and
        // just under each bin edge. For example, grey 5 packs to 328965, bin 5, while grey 5 minus
        // 1 has blue 4 and packs to 263429, bin 4. The rest are random words.
        const std::uint32_t pixel = i < 256 * 3 ? argb(i % 256, i % 256, i % 256) - (i / 256) : random();
        const std::int64_t packed = ((pixel & 0xFF) << 16) | (pixel & 0xFF00) | ((pixel >> 16) & 0xFF);
        ASSERT_EQ(measure::RuleHistogram::binOf(DarkRule::Packed, pixel), packed / 65793) << std::hex << pixel;
    }
}

// A pixel's histogram bin as the rules state it: its brightness, or its
// packed colour divided by the packed grey of 1.
int slowRuleBin(DarkRule rule, std::uint32_t pixel)
{
    if (rule == DarkRule::Brightness)
        return static_cast<int>(slowBrightness(pixel));
    const std::int64_t packed = ((pixel & 0xFF) << 16) | (pixel & 0xFF00) | ((pixel >> 16) & 0xFF);
    return static_cast<int>(packed / 65793);
}

// Every version of the counting loop against the rules as stated, on every
// colour once (one row per blue and alpha, so the alpha byte varies too) and
// on pictures whose rows end in every remainder of a vector step and lie
// apart in memory.
TEST(RuleHistogram, EveryCountingLoopMatchesTheSlowRules)
{
    // Random colours, and bands of one colour 40 pixels wide (whole steps of
    // one bin, and steps that straddle two).
    Picture noisy = randomPicture(333, 40, 11);
    // Each row repeats the pixel found at every multiple of 40, so runs are 40 wide and the last
    // run is 13 wide.
    Picture banded = noisy;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 333; ++x)
            banded.pixels[std::size_t(y) * 333 + x] = noisy.pixels[std::size_t(y) * 333 + x / 40 * 40];
    for (const measure::RuleBinCounter& counter : measure::runnableRuleBinCounters()) {
        for (const DarkRule rule : {DarkRule::Packed, DarkRule::Brightness}) {
            SCOPED_TRACE(std::string(counter.name) + (rule == DarkRule::Packed ? " packed" : " brightness"));
            const auto slowBin = [rule](std::uint32_t pixel) { return slowRuleBin(rule, pixel); };
            measure::RuleHistogram histogram(rule);
            std::vector<std::uint64_t> expected(256);
            std::vector<std::uint32_t> row(65536);
            for (std::uint32_t blue = 0; blue < 256; ++blue) {
                for (std::uint32_t i = 0; i < row.size(); ++i) {
                    // i fills red and green, the row's blue fills the low byte and a multiple of
                    // blue the alpha byte, so the 256 rows hold each of the 2^24 colours exactly
                    // once.
                    row[i] = (blue * 0x3Bu) << 24 | i << 8 | blue;
                    ++expected[static_cast<std::size_t>(slowBin(row[i]))];
                }
                // add accumulates into the same histogram, so bins are compared only after all 256
                // rows.
                histogram.add({row.data(), 65536, 65536, 1}, counter.count);
            }
            EXPECT_EQ(histogram.bins(), expected);

            // Rows of 1 .. 333 pixels, 333 apart: every tail, and none read beyond its row.
            for (const Picture* padded : {&noisy, &banded}) {
                for (const int width : {1, 7, 31, 32, 33, 63, 65, 300, 333}) {
                    measure::RuleHistogram part(rule);
                    // Stride 333 with a smaller width leaves pixels after each row that must not
                    // be counted; the expected bins take only each row's first width pixels.
                    part.add({const_cast<std::uint32_t*>(padded->pixels.data()), 333, width, 40}, counter.count);
                    std::vector<std::uint64_t> partExpected(256);
                    for (int y = 0; y < 40; ++y)
                        for (int x = 0; x < width; ++x)
                            ++partExpected[static_cast<std::size_t>(slowBin(padded->pixels[std::size_t(y) * 333 + x]))];
                    EXPECT_EQ(part.bins(), partExpected) << width;
                    EXPECT_EQ(part.total(), std::uint64_t(width) * 40) << width;
                }
            }
        }
    }
}

// A whole picture is shared among threads by rows: every share's rows, in
// either row order, counted once, whatever the number of threads.
TEST(RuleHistogram, SharedAmongThreadsCountsEveryRowOnce)
{
    // Over three threads' worth of pixels, rows not a multiple of the shares.
    const Picture picture = randomPicture(1031, 3101, 17);
    // 1031 × 3101 is 3197131 pixels; this check keeps that at least three times kPixelsPerThread.
    ASSERT_GE(std::int64_t{picture.width} * picture.height, 3 * measure::RuleHistogram::kPixelsPerThread);
    const measure::CountRuleBins fastest = measure::runnableRuleBinCounters().back().count;
    for (const DarkRule rule : {DarkRule::Packed, DarkRule::Brightness}) {
        std::vector<std::uint64_t> expected(256);
        for (const std::uint32_t pixel : picture.pixels)
            ++expected[static_cast<std::size_t>(slowRuleBin(rule, pixel))];
        const measure::PixelRows topDown = picture.rows();
        // Starting at the last row with a negative stride visits the same pixels in reverse row
        // order, so the bins must not change.
        const measure::PixelRows bottomUp{topDown.row(picture.height - 1), -picture.width, picture.width, picture.height};
        for (const measure::PixelRows& rows : {topDown, bottomUp}) {
            for (const int threads : {1, 2, 3, 8}) {
                measure::RuleHistogram histogram(rule);
                histogram.add(rows, fastest, threads);
                EXPECT_EQ(histogram.bins(), expected) << measure::ruleName(rule) << ", " << threads << " threads";
                EXPECT_EQ(histogram.total(), picture.pixels.size());
            }
            measure::RuleHistogram byDefault(rule);
            byDefault.add(rows);
            EXPECT_EQ(byDefault.bins(), expected) << measure::ruleName(rule);
        }
    }
}

// Otsu's method written the other way round: the limit with the smallest
// weighted variance inside the two classes, computed from the values.
std::optional<int> slowOtsu(const std::vector<int>& values)
{
    std::optional<int> best;
    double bestWithin = std::numeric_limits<double>::infinity();
    // A limit counts only when it leaves both classes, v < limit and v >= limit, non-empty. It
    // replaces the best only when its spread is lower by more than 1e-6, so near ties keep the
    // lowest limit. When every value is equal, no limit splits them and the result is empty.
    for (int limit = 1; limit < 256; ++limit) {
        double within = 0;
        int classes = 0;
        for (const bool dark : {true, false}) {
            double n = 0, sum = 0;
            for (const int v : values)
                if ((v < limit) == dark) { n += 1; sum += v; }
            if (n == 0)
                continue;
            ++classes;
            const double mean = sum / n;
            for (const int v : values)
                if ((v < limit) == dark)
                    within += (v - mean) * (v - mean);
        }
        if (classes == 2 && within < bestWithin - 1e-6) {
            bestWithin = within;
            best = limit;
        }
    }
    return best;
}

TEST(RuleHistogram, OtsuLimitMatchesTheSmallestVarianceInsideTheClasses)
{
    std::mt19937 random(11);
    for (int trial = 0; trial < 6; ++trial) {
        std::normal_distribution<double> darkPart(30 + 10 * trial, 8), lightPart(200 - 5 * trial, 15);
        std::vector<int> values;
        std::vector<std::uint32_t> pixels;
        for (int i = 0; i < 3000; ++i) {
            const int v = std::clamp(int(std::lround(i % (3 + trial) == 0 ? darkPart(random) : lightPart(random))), 0, 255);
            values.push_back(v);
            // Greys put value v in bin v under both rules: the brightness weights sum to 1000 and
            // grey v packs to 65793 times v. So both histograms must find the same edge as the
            // value list.
            pixels.push_back(argb(v, v, v));
        }
        for (const DarkRule rule : {DarkRule::Packed, DarkRule::Brightness}) {
            measure::RuleHistogram histogram(rule);
            histogram.add(pixels.data(), int(pixels.size()));
            EXPECT_EQ(histogram.otsuEdge(), slowOtsu(values)) << trial;
        }
    }
    measure::RuleHistogram flat(DarkRule::Brightness);
    EXPECT_FALSE(flat.otsuEdge());
    const std::vector<std::uint32_t> grey(50, argb(7, 7, 7));
    flat.add(grey.data(), int(grey.size()));
    EXPECT_FALSE(flat.otsuEdge()) << "one colour has nothing to split";
}

TEST(Region, ReadsFourWholeNumbers)
{
    EXPECT_EQ(measure::parseRegion("0,0,1,1"), (measure::Region{0, 0, 1, 1}));
    EXPECT_EQ(measure::parseRegion("10,20,300,4000"), (measure::Region{10, 20, 300, 4000}));
    EXPECT_EQ(measure::parseRegion("2147483647,0,2147483647,1"), (measure::Region{2147483647, 0, 2147483647, 1}));
    // Rejected inputs are wrong field counts, zero width or height, signs, spaces, decimals,
    // letters, empty fields, a trailing comma, and numbers above 2147483647.
    for (const char* bad : {"", "1,2,3", "1,2,3,4,5", "1,2,0,4", "1,2,3,0", "-1,2,3,4", "1, 2,3,4", "1,2,3,4 ",
                            "1.5,2,3,4", "a,b,c,d", "1,,3,4", "2147483648,0,1,1", "99999999999,0,1,1", "1,2,3,4,"})
        EXPECT_FALSE(measure::parseRegion(bad)) << bad;
    EXPECT_EQ(measure::regionText({10, 20, 300, 4000}), "10,20,300,4000");
}

TEST(Region, InsideOnlyWhenEveryPixelIsInThePicture)
{
    EXPECT_TRUE(measure::isInside({0, 0, 10, 5}, 10, 5));
    // {9,4,1,1} is the last pixel of a 10 by 5 picture; one more column or row goes outside.
    EXPECT_TRUE(measure::isInside({9, 4, 1, 1}, 10, 5));
    EXPECT_FALSE(measure::isInside({9, 4, 2, 1}, 10, 5));
    EXPECT_FALSE(measure::isInside({0, 5, 1, 1}, 10, 5));
    // Here left plus width exceeds the range of int, and the region must still count as outside.
    EXPECT_FALSE(measure::isInside({2147483647, 0, 2147483647, 1}, 10, 5));
}

TEST(Region, CountsEqualThoseOfTheCroppedPicture)
{
    const Picture picture = randomPicture(2300, 40, 21);
    // The regions are the whole picture, one wider than a band of the scan, the single last pixel,
    // and a narrow full-height column.
    const measure::Region regions[] = {{0, 0, 2300, 40}, {5, 3, 2100, 30}, {2299, 39, 1, 1}, {100, 0, 7, 40}};
    for (const measure::Region& region : regions) {
        Picture cropped{{}, int(region.width), int(region.height)};
        for (std::int64_t y = region.top; y < region.bottom(); ++y)
            for (std::int64_t x = region.left; x < region.right(); ++x)
                cropped.pixels.push_back(picture.pixels[std::size_t(y * picture.width + x)]);
        for (const DarkRule rule : {DarkRule::Packed, DarkRule::Brightness}) {
            for (const double limit : {50.0, 100.0, 128.5}) {
                const measure::DarkTest test = measure::darkTestFor(rule, limit);
                Picture whole = picture;
                Picture alone = cropped;
                // Marking through rowsInside must match the crop's counts and leave every pixel
                // outside the region as it was in the original.
                const measure::DarkCounts inside = measure::markDarkPixels(measure::rowsInside(whole.rows(), region), test);
                const measure::DarkCounts expected = measure::markDarkPixels(alone.rows(), test);
                EXPECT_EQ(inside.dark, expected.dark);
                EXPECT_EQ(inside.light, expected.light);
                for (int y = 0; y < whole.height; ++y)
                    for (int x = 0; x < whole.width; ++x) {
                        const bool in = x >= region.left && x < region.right() && y >= region.top && y < region.bottom();
                        const std::uint32_t want = in ? alone.pixels[std::size_t((y - region.top) * region.width + (x - region.left))]
                                                      : picture.pixels[std::size_t(y * whole.width + x)];
                        ASSERT_EQ(whole.pixels[std::size_t(y * whole.width + x)], want) << "outside stays unmarked";
                    }
                // A histogram over the region view must equal the crop's histogram.
                measure::RuleHistogram histogram(rule);
                histogram.add(measure::rowsInside(picture.rows(), region));
                measure::RuleHistogram croppedHistogram(rule);
                croppedHistogram.add(cropped.rows());
                EXPECT_EQ(histogram.bins(), croppedHistogram.bins());
            }
        }
    }
}

} // namespace
