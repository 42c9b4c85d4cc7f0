// The reduced levels against the plain definition: the rounded mean of the
// picture pixels each block covers, worked out pixel by pixel.

#include "main_window/view/reduced_views.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using main_window::view::PixelView;
using main_window::view::ReducedViews;

struct Size {
    int width, height;
};

struct Picture {
    int width, height;
    std::vector<std::uint32_t> pixels;
    PixelView view() const { return {pixels.data(), width, width, height}; }
};

Picture randomPicture(int width, int height, unsigned seed)
{
    Picture picture{width, height, std::vector<std::uint32_t>(std::size_t(width) * height)};
    std::mt19937 random(seed);
    // Random alpha too: the levels must ignore it.
    for (std::uint32_t& pixel : picture.pixels)
        pixel = random();
    return picture;
}

// Component c (0 blue, 1 green, 2 red) of the rounded mean of the block.
std::uint32_t slowMean(const Picture& picture, int level, int bx, int by, int c)
{
    const int block = 1 << level;
    std::uint64_t sum = 0, count = 0;
    for (int y = by * block; y < std::min((by + 1) * block, picture.height); ++y)
        for (int x = bx * block; x < std::min((bx + 1) * block, picture.width); ++x) {
            sum += (picture.pixels[std::size_t(y) * picture.width + x] >> (8 * c)) & 0xFF;
            ++count;
        }
    return std::uint32_t((2 * sum + count) / (2 * count)); // halves up
}

// Every level's size and every pixel against slowMean().
void expectRoundedMeans(const Picture& picture, const ReducedViews& views)
{
    const Size size{picture.width, picture.height};
    int width = size.width, height = size.height, levels = 0;
    while (width > 1 || height > 1)
        width = (width + 1) / 2, height = (height + 1) / 2, ++levels;
    ASSERT_EQ(views.levelCount(), levels);

    for (int k = 1; k <= views.levelCount(); ++k) {
        const PixelView level = views.level(k);
        const int block = 1 << k;
        ASSERT_EQ(level.width, (size.width + block - 1) / block);
        ASSERT_EQ(level.height, (size.height + block - 1) / block);
        for (int y = 0; y < level.height; ++y)
            for (int x = 0; x < level.width; ++x) {
                const std::uint32_t pixel = level.row(y)[x];
                ASSERT_EQ(pixel >> 24, 0xFFu) << "level " << k;
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ((pixel >> (8 * c)) & 0xFF, slowMean(picture, k, x, y, c))
                        << "level " << k << " at " << x << ", " << y << " component " << c;
            }
    }
}

class ReducedViewsTest : public ::testing::TestWithParam<Size> {};

// With every loop this processor runs, and a second build into the same
// memory (the picture marked) as right as the first.
TEST_P(ReducedViewsTest, EveryLevelHoldsTheRoundedMeanOfItsBlocks)
{
    const Size size = GetParam();
    const Picture picture = randomPicture(size.width, size.height, unsigned(size.width * 7919 + size.height));
    for (const main_window::view::HalvingLoop& loop : main_window::view::runnableHalvingLoops()) {
        SCOPED_TRACE(loop.name);
        ReducedViews views;
        views.build(picture.view(), loop);
        expectRoundedMeans(picture, views);
        Picture marked = picture;
        for (std::size_t i = 0; i < marked.pixels.size(); i += 3)
            marked.pixels[i] = 0xFF008000u;
        views.build(marked.view(), loop);
        expectRoundedMeans(marked, views);
    }
}

// Odd sides leave cut-off blocks at every level; a row or column of one.
INSTANTIATE_TEST_SUITE_P(Sizes, ReducedViewsTest,
                         ::testing::Values(Size{1, 1}, Size{2, 2}, Size{1, 37}, Size{53, 1}, Size{64, 64},
                                           Size{67, 45}, Size{130, 3}, Size{5, 129}, Size{255, 257}));

TEST(ReducedViews, TakeAboutAThirdOfThePicturesMemory)
{
    const Picture picture = randomPicture(600, 400, 3);
    ReducedViews views;
    views.build(picture.view());
    const double share = double(views.byteSize()) / (picture.pixels.size() * sizeof(std::uint32_t));
    EXPECT_GT(share, 0.33);
    EXPECT_LT(share, 0.34);
    views.clear();
    EXPECT_EQ(views.levelCount(), 0);
    EXPECT_EQ(views.byteSize(), 0u);
}

} // namespace
