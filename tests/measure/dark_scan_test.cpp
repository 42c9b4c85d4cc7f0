/*
 * Checks the packed-colour scan: conversions between ARGB and packed colours, the whole-number
 * threshold darkBelowFor derives from a limit colour, each row kernel, and the full markDarkPixels
 * scan with its progress callback. Results are compared with a slow column-by-column reference on
 * pictures with padded rows, negative strides, and widths around the vector and band sizes.
 * Comparing whole buffers also shows that padding and guard pixels stay untouched.
 */
#include "measure/dark_row_kernels.h"
#include "measure/dark_scan.h"
#include "measure/limit_text.h"
#include "measure/packed_color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using measure::PackedColor;
using measure::PixelRows;

// This is the opaque ARGB form of the marking colour; its packed form is 32768.
constexpr std::uint32_t kGreenArgb = 0xFF008000u;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::uint32_t argb(int red, int green, int blue)
{
    return 0xFF000000u | static_cast<std::uint32_t>(red << 16 | green << 8 | blue);
}

struct ColorCase {
    const char* name;
    std::uint32_t argb;
    PackedColor packed;
};

class ColorConversion : public testing::TestWithParam<ColorCase> {};

TEST_P(ColorConversion, SwapsRedAndBlueAndIgnoresAlpha)
{
    const ColorCase& c = GetParam();
    // Red lands in the low byte and blue in the high one, so pure red packs to 255 and pure blue
    // to 16711680. Clearing alpha must not change the result, and converting back always restores
    // alpha 0xFF.
    EXPECT_EQ(measure::packedFromArgb(c.argb), c.packed);
    EXPECT_EQ(measure::packedFromArgb(c.argb & 0x00FFFFFFu), c.packed);
    EXPECT_EQ(measure::argbFromPacked(c.packed), c.argb | 0xFF000000u);
}

INSTANTIATE_TEST_SUITE_P(Colors, ColorConversion,
                         testing::Values(ColorCase{"red", argb(255, 0, 0), 255},
                                         ColorCase{"blue", argb(0, 0, 255), 16711680},
                                         ColorCase{"black", argb(0, 0, 0), measure::kBlack},
                                         ColorCase{"white", argb(255, 255, 255), measure::kWhite},
                                         ColorCase{"marking green", kGreenArgb, measure::kMarkGreen},
                                         ColorCase{"mixed", argb(0x12, 0x34, 0x56), 0x563412}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // Test parameter names may hold only letters, digits and underscores,
                             // so spaces become underscores.
                             for (char& c : name)
                                 if (c == ' ')
                                     c = '_';
                             return name;
                         });

struct ThresholdCase {
    double limitColor;
    std::int32_t below;
};

class DarkThreshold : public testing::TestWithParam<ThresholdCase> {};

TEST_P(DarkThreshold, IsTheWholeNumberEquivalentOfTheLimit)
{
    // Packed colours are whole numbers, so packed < limit is the same as packed < ceil(limit).
    // Fractions therefore round up (32768.5 gives 32769), and NaN or anything up to 0 gives 0, so
    // nothing is dark. Results clamp at 16777216, one above white, so everything is dark.
    EXPECT_EQ(measure::darkBelowFor(GetParam().limitColor), GetParam().below);
}

INSTANTIATE_TEST_SUITE_P(Limits, DarkThreshold,
                         testing::Values(ThresholdCase{kNaN, 0}, ThresholdCase{-kInf, 0}, ThresholdCase{-1.0, 0},
                                         ThresholdCase{-0.0, 0}, ThresholdCase{0.0, 0}, ThresholdCase{0.25, 1},
                                         ThresholdCase{1.0, 1}, ThresholdCase{32768.0, 32768},
                                         ThresholdCase{32768.5, 32769}, ThresholdCase{16777215.0, 16777215},
                                         ThresholdCase{16777215.5, 16777216}, ThresholdCase{16777216.0, 16777216},
                                         ThresholdCase{1e300, 16777216}, ThresholdCase{kInf, 16777216}));

// One pixel against one limit T, checked in every kernel, on a run long
// enough for the vector loop and its scalar tail.
struct ClassifyCase {
    const char* what;
    std::uint32_t pixel;
    double limitColor;
    bool dark;
};

void PrintTo(const ClassifyCase& c, std::ostream* out) { *out << c.what; }

class Classification : public testing::TestWithParam<ClassifyCase> {};

TEST_P(Classification, DarkIffPackedColorIsStrictlyBelowTheLimit)
{
    const ClassifyCase& c = GetParam();
    for (const measure::DarkRowKernel& kernel : measure::runnableDarkRowKernels()) {
        // A run of 19 fills whole vector steps of 4 or 8 and leaves a scalar tail.
        std::vector<std::uint32_t> run(19, c.pixel);
        const std::uint64_t dark = kernel.markDarkRun(run.data(), static_cast<int>(run.size()),
                                                      measure::darkBelowFor(c.limitColor));
        EXPECT_EQ(dark, c.dark ? run.size() : 0u) << kernel.name;
        for (const std::uint32_t pixel : run)
            ASSERT_EQ(pixel, c.dark ? kGreenArgb : c.pixel) << kernel.name;
    }
}

// Turns a limit T into the packed limit colour the kernels and the scan compare against.
double limitOf(double t) { return measure::limitColorFor(t); }

// The cases sit on both sides of each limit. (255,255,99) is dark at T=100 because its blue of 99
// decides, while (0,0,101) is light. Alpha is ignored, and a raw NaN limit colour marks nothing.
INSTANTIATE_TEST_SUITE_P(
    Pixels, Classification,
    testing::Values(ClassifyCase{"grey 99 at T=100", argb(99, 99, 99), limitOf(100), true},
                    ClassifyCase{"grey 100 at T=100", argb(100, 100, 100), limitOf(100), false},
                    ClassifyCase{"(255,255,99) at T=100", argb(255, 255, 99), limitOf(100), true},
                    ClassifyCase{"(0,0,101) at T=100", argb(0, 0, 101), limitOf(100), false},
                    ClassifyCase{"grey 99 at T=99.5", argb(99, 99, 99), limitOf(99.5), true},
                    ClassifyCase{"grey 100 at T=99.5", argb(100, 100, 100), limitOf(99.5), false},
                    ClassifyCase{"white at T=255", argb(255, 255, 255), limitOf(255), false},
                    ClassifyCase{"(254,255,255) at T=255", argb(254, 255, 255), limitOf(255), true},
                    ClassifyCase{"white at T=256", argb(255, 255, 255), limitOf(256), true},
                    ClassifyCase{"transparent white at T=256", 0x00FFFFFFu, limitOf(256), true},
                    ClassifyCase{"white at T=1e999", argb(255, 255, 255), limitOf(kInf), true},
                    ClassifyCase{"black at T=0", argb(0, 0, 0), limitOf(0), false},
                    ClassifyCase{"black at T=-5", argb(0, 0, 0), limitOf(-5), false},
                    ClassifyCase{"black at T=-1e999", argb(0, 0, 0), limitOf(-kInf), false},
                    ClassifyCase{"black at a NaN limit", argb(0, 0, 0), kNaN, false},
                    ClassifyCase{"green at T=1", kGreenArgb, limitOf(1), true},
                    ClassifyCase{"green at exactly its own packed colour", kGreenArgb, 32768.0, false}));

// The scan as it was first written: column by column, one pixel at a time
// through the packed colour. Obviously right, and slow.
measure::DarkCounts slowMarkDarkPixels(const PixelRows& surface, double limitColor)
{
    // Visits columns first, unlike the fast scan's rows; each pixel is decided on its own, so the
    // order cannot change the result.
    measure::DarkCounts counts;
    for (int x = 0; x < surface.width; ++x)
        for (int y = 0; y < surface.height; ++y) {
            if (surface.read(x, y) < limitColor) {
                surface.write(x, y, measure::kMarkGreen);
                ++counts.dark;
            } else {
                ++counts.light;
            }
        }
    return counts;
}

// Random colours with a good share right at the limit and one below it,
// where an off-by-one in the comparison shows.
std::uint32_t randomPixel(std::mt19937& random, double limitColor)
{
    const std::int32_t below = measure::darkBelowFor(limitColor);
    switch (random() % 4) {
    case 0:
        // Half the draws land exactly on the threshold's colour or one below it, with the alpha
        // byte randomly flipped; the rest are arbitrary words.
        return measure::argbFromPacked(below) ^ (random() & 0xFF000000u);
    case 1:
        return measure::argbFromPacked(below - 1) ^ (random() & 0xFF000000u);
    default:
        return static_cast<std::uint32_t>(random());
    }
}

TEST(DarkRowKernels, AgreeWithTheSlowLoopOnEveryRunLength)
{
    std::mt19937 random(7);
    // The limits span zero, the marking green's packed colour and the next value, and the top of
    // the range up to infinity.
    const double limits[] = {0.0, 1.0, 32768.0, 32769.0, 6579300.0, 16777215.0, 16777216.0, kInf};
    for (const measure::DarkRowKernel& kernel : measure::runnableDarkRowKernels())
        for (const double limitColor : limits)
            for (int length = 0; length <= 70; ++length) {
                // One guard pixel sits on each side of the run; comparing whole vectors shows the
                // kernel wrote nothing outside it.
                std::vector<std::uint32_t> pixels(length + 2);
                for (auto& pixel : pixels)
                    pixel = randomPixel(random, limitColor);
                std::vector<std::uint32_t> expected = pixels;
                const PixelRows expectedRow{expected.data() + 1, length, length, 1};
                const auto expectedCounts = slowMarkDarkPixels(expectedRow, limitColor);

                const auto dark = kernel.markDarkRun(pixels.data() + 1, length, measure::darkBelowFor(limitColor));
                ASSERT_EQ(dark, expectedCounts.dark) << kernel.name << " length " << length;
                ASSERT_EQ(pixels, expected) << kernel.name << " length " << length;
            }
}

struct PictureShape {
    int width;
    int height;
    int padding; // pixels after each row, beyond the width
    bool bottomUp;
};

void PrintTo(const PictureShape& s, std::ostream* out)
{
    *out << s.width << 'x' << s.height << " padding " << s.padding << (s.bottomUp ? " bottom-up" : "");
}

// A picture in a buffer whose padding holds a sentinel the scan must not touch.
struct TestPicture {
    std::vector<std::uint32_t> buffer;
    PixelRows rows;

    TestPicture(const PictureShape& shape, std::mt19937& random, double limitColor)
        : buffer(static_cast<std::size_t>(shape.width + shape.padding) * shape.height + 1, 0xDEADBEEFu)
    {
        const std::ptrdiff_t stride = shape.width + shape.padding;
        rows = {buffer.data(), stride, shape.width, shape.height};
        if (shape.bottomUp) {
            // Bottom-up pictures start at the last row in memory and step back by a negative
            // stride.
            rows.first = buffer.data() + stride * (shape.height - 1);
            rows.stride = -stride;
        }
        for (int y = 0; y < shape.height; ++y)
            for (int x = 0; x < shape.width; ++x)
                rows.row(y)[x] = randomPixel(random, limitColor);
    }
};

class FastScan : public testing::TestWithParam<PictureShape> {};

TEST_P(FastScan, MarksAndCountsLikeTheSlowLoop)
{
    std::mt19937 random(GetParam().width * 7919 + GetParam().height);
    for (const double t : {100.0, 0.0, 255.0, 256.0, -5.0, 99.5, 1.0}) {
        const double limitColor = measure::limitColorFor(t);
        TestPicture fast(GetParam(), random, limitColor);
        TestPicture slow = fast;
        // The copied rows still point into the fast picture's buffer, so the slow copy is re-aimed
        // at the same offset in its own buffer.
        slow.rows.first = slow.buffer.data() + (fast.rows.first - fast.buffer.data());

        const auto counts = measure::markDarkPixels(fast.rows, limitColor);
        const auto expected = slowMarkDarkPixels(slow.rows, limitColor);
        EXPECT_EQ(counts.dark, expected.dark) << "T=" << t;
        EXPECT_EQ(counts.light, expected.light) << "T=" << t;
        EXPECT_EQ(fast.buffer, slow.buffer) << "T=" << t; // includes the untouched padding
    }
}

TEST_P(FastScan, ProgressRunsByBandsFromZeroToLastColumn)
{
    std::mt19937 random(1);
    TestPicture picture(GetParam(), random, 0.0);
    std::vector<int> columns;
    measure::markDarkPixels(picture.rows, 1e7, [&](int column) { columns.push_back(column); });

    // The callback receives column indexes. The first must be 0 and the last width − 1, they must
    // rise strictly, and there may be at most width/64 + 2 of them (34 for width 2049), so calls
    // come per band, not per column.
    ASSERT_FALSE(columns.empty());
    EXPECT_EQ(columns.front(), 0);
    EXPECT_EQ(columns.back(), GetParam().width - 1);
    for (std::size_t k = 1; k < columns.size(); ++k)
        EXPECT_GT(columns[k], columns[k - 1]);
    EXPECT_LE(columns.size(), static_cast<std::size_t>(GetParam().width / 64 + 2)) << "not per column";
}

// Widths around the vector widths (4, 8) and the band width (2048), strides
// larger than the width, and a bottom-up picture with a negative stride.
INSTANTIATE_TEST_SUITE_P(Shapes, FastScan,
                         testing::Values(PictureShape{1, 1, 0, false}, PictureShape{3, 5, 1, false},
                                         PictureShape{7, 1, 0, false}, PictureShape{1, 9, 3, false},
                                         PictureShape{17, 13, 5, false}, PictureShape{64, 3, 0, true},
                                         PictureShape{2047, 3, 7, false}, PictureShape{2048, 2, 0, false},
                                         PictureShape{2049, 4, 17, true}, PictureShape{4097, 3, 1, false},
                                         PictureShape{6001, 5, 2, false}));

TEST(FastScan, EmptySurfaceScansNothing)
{
    std::uint32_t pixel = 0;
    int calls = 0;
    const auto progress = [&](int) { ++calls; };
    // A default view, zero width, zero height and a null first row must each count nothing, never
    // write the pixel and never call progress.
    for (const PixelRows& surface : {PixelRows{}, PixelRows{&pixel, 0, 0, 5}, PixelRows{&pixel, 1, 1, 0},
                                     PixelRows{nullptr, 1, 1, 1}}) {
        const auto counts = measure::markDarkPixels(surface, kInf, progress);
        EXPECT_EQ(counts.dark, 0u);
        EXPECT_EQ(counts.light, 0u);
    }
    EXPECT_EQ(pixel, 0u);
    EXPECT_EQ(calls, 0);
}

TEST(FastScan, CountsPastTheRangeOfInt)
{
    // Over 2^31 pixels without 8 GiB: every row views the same memory
    // (stride 0). White turns green on the first row and stays dark at T=256.
    std::vector<std::uint32_t> row(1 << 16, 0xFFFFFFFFu);
    const PixelRows surface{row.data(), 0, static_cast<int>(row.size()), (1 << 15) + 1};
    const auto counts = measure::markDarkPixels(surface, measure::limitColorFor(256));
    // 65536 pixels times 32769 rows is 2^31 + 2^16, beyond a 32-bit int. Green's packed 32768 is
    // also below the T=256 limit, so every later row counts as dark.
    EXPECT_EQ(counts.dark, (std::uint64_t{1} << 31) + (1 << 16));
    EXPECT_EQ(counts.light, 0u);
}

} // namespace
