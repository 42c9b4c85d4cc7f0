// A slide's overview for the window: the largest level within the pixels
// allowed, or the smallest level sampled every k pixels when none is; each
// pixel that of the level written here with libtiff (OpenSlide reads the
// pyramid as a generic TIFF slide).

#include "collecting_sink.h"

#include "decoding/slide_decoder.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using decoding_test::CollectingSink;

// Level 0's size; both halve evenly, so level 1 is 500 × 350 and level 2 is 250 × 175, the sizes
// the cases below are chosen around.
constexpr int kWidth = 1000;
constexpr int kHeight = 700;
// Tiles are 128 square, so level 0 takes 8 × 6 tiles (1000 / 128 and 700 / 128 rounded up), and
// the right and bottom tiles reach past the picture.
constexpr int kTile = 128;

// Level 0's pixel at (x, y), as 0xffRRGGBB: no two neighbours alike.
std::uint32_t pixelAt(int x, int y)
{
    // Each channel is masked to 8 bits and the top byte is forced to 0xff, so the value compares
    // directly with an opaque pixel from the sink.
    return 0xff000000u | std::uint32_t((x * 7) & 255) << 16 | std::uint32_t((y * 5) & 255) << 8
           | std::uint32_t((x + 3 * y) & 255);
}

// Levels 0, 1 and 2, level k sampling level 0 every 2^k pixels.
std::string writePyramid()
{
    // mkstemps replaces the X's in place, and the suffix length 4 keeps ".tif" after them; on
    // failure the path comes back empty.
    char name[] = "/tmp/skotula-slide-overview-XXXXXX.tif";
    const int fd = mkstemps(name, 4);
    if (fd < 0)
        return {};
    // Only the name is needed, because libtiff opens the file again by its path.
    close(fd);
    TIFF* tiff = TIFFOpen(name, "w");
    std::vector<std::uint8_t> tile(std::size_t(kTile) * kTile * 3);
    // Each pass writes one directory, and level k holds level 0 sampled every 2^k pixels.
    for (int level = 0; level < 3; ++level) {
        const int step = 1 << level;
        const int width = kWidth / step, height = kHeight / step;
        // Levels 1 and 2 are marked as reduced versions of the first directory's picture.
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, level == 0 ? 0 : FILETYPE_REDUCEDIMAGE);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, std::uint32_t(kTile));
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, std::uint32_t(kTile));
        // Tiles are filled whole. Coordinates past the level's edge are clamped to its last row or
        // column, and a level coordinate times step gives the level 0 pixel it samples.
        for (int top = 0; top < height; top += kTile)
            for (int left = 0; left < width; left += kTile) {
                for (int y = 0; y < kTile; ++y)
                    for (int x = 0; x < kTile; ++x) {
                        const std::uint32_t p =
                            pixelAt(std::min(left + x, width - 1) * step, std::min(top + y, height - 1) * step);
                        std::uint8_t* at = tile.data() + (std::size_t(y) * kTile + x) * 3;
                        at[0] = std::uint8_t(p >> 16);
                        at[1] = std::uint8_t(p >> 8);
                        at[2] = std::uint8_t(p);
                    }
                // TIFFComputeTile turns the tile's top-left corner into its index within the
                // directory.
                TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, std::uint32_t(left), std::uint32_t(top), 0, 0),
                                     tile.data(), tmsize_t(tile.size()));
            }
        // Ends this level's directory, so the next level's fields start a new one.
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    return name;
}

// One expectation: the pixel budget given, the level that must be chosen, that level's step from
// level 0, and how often the level is sampled.
struct Case {
    std::int64_t maxPixels;
    std::int32_t level;
    int levelStep; // 2^level
    int sampled;   // the sampling step within the level
};

class SlideOverview : public testing::TestWithParam<Case> {
protected:
    // The pyramid is written once for all cases of the suite and removed after the last one.
    static void SetUpTestSuite() { s_path = writePyramid(); }
    static void TearDownTestSuite() { std::remove(s_path.c_str()); }
    static std::string s_path;
};

std::string SlideOverview::s_path;

TEST_P(SlideOverview, IsTheLevelThatFitsOrItsSamples)
{
    const Case c = GetParam();
    ASSERT_TRUE(decoding::isWholeSlide(s_path));
    CollectingSink sink;
    decoding::SlideFacts facts;
    ASSERT_EQ(decoding::decodeSlideOverview(s_path, sink, c.maxPixels, facts), "");
    ASSERT_TRUE(sink.complete());
    EXPECT_EQ(facts.width, kWidth);
    EXPECT_EQ(facts.height, kHeight);
    EXPECT_EQ(facts.levels, 3);
    EXPECT_EQ(facts.level, c.level);
    // The downsample is the level's step times the sampling step, e.g. 4 × 7 = 28 for the last
    // case.
    EXPECT_DOUBLE_EQ(facts.downsample, double(c.levelStep * c.sampled));
    const int levelWidth = kWidth / c.levelStep, levelHeight = kHeight / c.levelStep;
    // Division rounded up: sampling 250 × 175 every 7 pixels gives 36 × 25 = 900 pixels, within
    // 1000, while every 6 pixels would give 42 × 30 = 1260.
    const std::int64_t width = (levelWidth + c.sampled - 1) / c.sampled;
    const std::int64_t height = (levelHeight + c.sampled - 1) / c.sampled;
    ASSERT_EQ(sink.header().width, width);
    ASSERT_EQ(sink.header().height, height);
    EXPECT_LE(width * height, std::max<std::int64_t>(c.maxPixels, 1));
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            ASSERT_EQ(sink.pixel(x, y), pixelAt(int(x * c.sampled * c.levelStep), int(y * c.sampled * c.levelStep)))
                << "at " << x << ", " << y;
}

// Exactly 700 000 pixels fits level 0, and one fewer drops to level 1. 43 749 is one under level
// 2's 43 750, so level 2 is sampled every 2 pixels into 125 × 88.
INSTANTIATE_TEST_SUITE_P(Sizes, SlideOverview,
                         testing::Values(Case{kWidth * kHeight, 0, 1, 1}, Case{kWidth * kHeight - 1, 1, 2, 1},
                                         Case{500 * 350, 1, 2, 1}, Case{250 * 175, 2, 4, 1},
                                         Case{250 * 175 - 1, 2, 4, 2}, Case{1000, 2, 4, 7}));

} // namespace
