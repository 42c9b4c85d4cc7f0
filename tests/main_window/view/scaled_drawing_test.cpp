// Drawing at a scale against the plain definitions: the picture pixel under
// a view pixel's centre when enlarged, the area mean of the covered pixels
// when reduced.

#include "main_window/view/reduced_views.h"
#include "main_window/view/scaled_drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using main_window::view::drawScaled;
using main_window::view::PixelView;
using main_window::view::ReducedViews;
using main_window::view::scaledLength;

struct Picture {
    int width, height;
    std::vector<std::uint32_t> pixels;
    PixelView view() const { return {pixels.data(), width, width, height}; }
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

// Random colours, one to a tile of `tile` x `tile` pixels.
Picture tiledPicture(int width, int height, int tile, unsigned seed)
{
    Picture picture{width, height, std::vector<std::uint32_t>(std::size_t(width) * height)};
    std::mt19937 random(seed);
    std::vector<std::uint32_t> colours(std::size_t((width / tile + 1) * (height / tile + 1)));
    for (std::uint32_t& colour : colours)
        colour = 0xFF000000u | (random() & 0xFFFFFFu);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.pixels[std::size_t(y) * width + x] = colours[std::size_t(y / tile) * (width / tile + 1) + x / tile];
    return picture;
}

// Component c of the mean over [x0, x1) x [y0, y1) of the picture, each pixel
// counting with the part of it inside.
double slowAreaMean(const Picture& picture, double x0, double x1, double y0, double y1, int c)
{
    double sum = 0, area = 0;
    for (int y = int(std::floor(y0)); y < std::min(int(std::ceil(y1)), picture.height); ++y)
        for (int x = int(std::floor(x0)); x < std::min(int(std::ceil(x1)), picture.width); ++x) {
            const double w = (std::min(x1, x + 1.0) - std::max(x0, double(x)))
                             * (std::min(y1, y + 1.0) - std::max(y0, double(y)));
            sum += w * ((picture.at(x, y) >> (8 * c)) & 0xFF);
            area += w;
        }
    return sum / area;
}

std::vector<std::uint32_t> drawWhole(const Picture& picture, const ReducedViews& views, double scale, int& width,
                                     int& height)
{
    width = scaledLength(picture.width, scale);
    height = scaledLength(picture.height, scale);
    std::vector<std::uint32_t> out(std::size_t(width) * height, 0);
    drawScaled(picture.view(), views, scale, 0, 0, width, height, out.data(), width);
    return out;
}

struct Case {
    const char* name;
    double scale;
    int tile; // the picture is even over tiles this size
};

class ReducedDrawing : public ::testing::TestWithParam<Case> {};

// Over tiles at least as large as the level's blocks, every view pixel is the
// area mean of what it covers, to a unit.
TEST_P(ReducedDrawing, ShowsTheAreaMeanOfTheCoveredPixels)
{
    const Case c = GetParam();
    const Picture picture = tiledPicture(611, 397, c.tile, 11);
    ReducedViews views;
    views.build(picture.view());
    int width = 0, height = 0;
    const std::vector<std::uint32_t> out = drawWhole(picture, views, c.scale, width, height);
    EXPECT_EQ(width, int(std::ceil(611 * c.scale - 1e-9)));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t shown = out[std::size_t(y) * width + x];
            ASSERT_EQ(shown >> 24, 0xFFu);
            for (int k = 0; k < 3; ++k) {
                const double expected = slowAreaMean(picture, x / c.scale, (x + 1) / c.scale, y / c.scale,
                                                     (y + 1) / c.scale, k);
                ASSERT_NEAR(double((shown >> (8 * k)) & 0xFF), expected, 1.0)
                    << c.name << " at " << x << ", " << y << " component " << k;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Scales, ReducedDrawing,
                         ::testing::Values(Case{"half", 0.5, 1}, Case{"quarter", 0.25, 1},
                                           Case{"a sixty-fourth", 1.0 / 64, 1}, Case{"two thirds", 2.0 / 3, 1},
                                           Case{"fit-like", 433.0 / 611, 1}, Case{"0.3", 0.3, 2},
                                           Case{"a seventh", 1.0 / 7, 4}, Case{"0.07", 0.07, 8},
                                           Case{"a thirtieth", 1.0 / 30, 16}),
                         [](const auto& info) {
                             std::string name;
                             for (char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// On any picture, at any scale, what the view shows adds up to what the
// picture holds: a share of green stays that share.
TEST(ReducedDrawingOfNoise, KeepsTheWholePicturesMean)
{
    Picture picture{1000, 700, std::vector<std::uint32_t>(1000 * 700)};
    std::mt19937 random(5);
    for (std::uint32_t& pixel : picture.pixels)
        pixel = random() % 10 < 3 ? 0xFF008000u : 0xFFFFFFFFu; // 30 % marking green
    ReducedViews views;
    views.build(picture.view());
    for (double scale : {0.5, 2.0 / 3, 0.3, 1.0 / 7, 0.0433, 1.0 / 64}) {
        int width = 0, height = 0;
        const std::vector<std::uint32_t> out = drawWhole(picture, views, scale, width, height);
        double red = 0, area = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double w = (std::min((x + 1) / scale, 1000.0) - x / scale)
                                 * (std::min((y + 1) / scale, 700.0) - y / scale);
                red += w * ((out[std::size_t(y) * width + x] >> 16) & 0xFF);
                area += w;
            }
        // White has red 255 and the green none: 70 % of 255.
        EXPECT_NEAR(red / area, 0.7 * 255, 1.0) << "scale " << scale;
    }
}

TEST(EnlargedDrawing, ShowsEachPictureDotAsASharpSquare)
{
    const Picture picture = tiledPicture(37, 23, 1, 2);
    ReducedViews none;
    for (int scale : {1, 2, 4, 8}) {
        int width = 0, height = 0;
        const std::vector<std::uint32_t> out = drawWhole(picture, none, scale, width, height);
        ASSERT_EQ(width, 37 * scale);
        ASSERT_EQ(height, 23 * scale);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(out[std::size_t(y) * width + x], picture.at(x / scale, y / scale))
                    << "scale " << scale << " at " << x << ", " << y;
    }
}

TEST(ScaledDrawing, DrawsOnlyTheAskedPartAndNothingBeyondThePicture)
{
    const Picture picture = tiledPicture(100, 60, 1, 4);
    ReducedViews views;
    views.build(picture.view());
    int width = 0, height = 0;
    const std::vector<std::uint32_t> whole = drawWhole(picture, views, 0.25, width, height);

    // A window over the last columns and rows, reaching past the picture.
    constexpr std::uint32_t kUntouched = 0x12345678u;
    std::vector<std::uint32_t> part(10 * 8, kUntouched);
    drawScaled(picture.view(), views, 0.25, 20, 10, 10, 8, part.data(), 10);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool inside = 20 + x < width && 10 + y < height;
            EXPECT_EQ(part[std::size_t(y) * 10 + x],
                      inside ? whole[std::size_t(10 + y) * width + 20 + x] : kUntouched)
                << x << ", " << y;
        }
}

} // namespace
