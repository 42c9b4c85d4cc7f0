#include "measure/dark_row_kernels.h"
#include "measure/packed_color.h"
#include "measure/object_labelling.h"
#include "measure/object_part_colours.h"
#include "measure/calibrated_area.h"
#include "tests/measure/flood_fill_objects.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using measure::Connectivity;
using measure::LabelledObject;
using object_reference::floodFillObjects;
using object_reference::Mask;

// '#' dark, anything else light; every line the same length.
Mask maskFromArt(const std::vector<std::string>& lines)
{
    Mask m;
    m.height = int(lines.size());
    m.width = lines.empty() ? 0 : int(lines[0].size());
    for (const std::string& line : lines)
        for (char c : line)
            m.dark.push_back(c == '#' ? 1 : 0);
    return m;
}

Mask noise(int width, int height, double darkShare, unsigned seed)
{
    Mask m{width, height, {}};
    std::mt19937 random(seed);
    std::bernoulli_distribution isDark(darkShare);
    for (int i = 0; i < width * height; ++i)
        m.dark.push_back(isDark(random) ? 1 : 0);
    return m;
}

struct Labelled {
    std::vector<LabelledObject> kept;
    std::vector<LabelledObject> dropped;
    std::vector<LabelledObject> all; // in the order reported, both sinks
    std::size_t peakBytes = 0;
    std::uint64_t spilled = 0;
};

Labelled labelStreaming(const Mask& m, Connectivity connectivity, std::uint64_t minPixels = 0,
                        measure::RowOrder order = measure::RowOrder::TopDown,
                        std::size_t waitingInMemory = measure::LabellingOptions().waitingInMemory,
                        bool shape = false, bool bits = false)
{
    Labelled out;
    measure::LabellingOptions options;
    options.measureShape = shape;
    options.connectivity = connectivity;
    options.minPixels = minPixels;
    options.order = order;
    options.waitingInMemory = waitingInMemory;
    measure::ObjectLabeller labeller(
        m.width, m.height, options,
        [&](const LabelledObject& o) {
            out.kept.push_back(o);
            out.all.push_back(o);
        },
        [&](const LabelledObject& o) {
            out.dropped.push_back(o);
            out.all.push_back(o);
        });
    // Every dark pixel's key as keyAt gives it right after its row, carried
    // along the joins the merged sink reports; and the key of each object as
    // it ends, read from its last row.
    std::map<std::uint64_t, std::uint64_t> pixelsByKey;
    std::uint64_t endedWithWrongKey = 0;
    labeller.setMergedSink([&](std::uint64_t gone, std::uint64_t kept) {
        const auto it = pixelsByKey.find(gone);
        if (it == pixelsByKey.end())
            return; // joined within the row just fed, before its pixels were read
        pixelsByKey[kept] += it->second;
        pixelsByKey.erase(gone);
    });
    labeller.setEndedSink([&](const LabelledObject& o) {
        endedWithWrongKey += labeller.keyAt(o.lastFedX) != o.key;
    });
    std::vector<std::uint32_t> colours(std::size_t(m.width));
    // The flags also as bits, the last word's bits past the width set: they must not count.
    std::vector<std::uint64_t> rowBits(std::size_t(m.width + 63) / 64);
    for (int i = 0; i < m.height; ++i) {
        const int y = order == measure::RowOrder::TopDown ? i : m.height - 1 - i;
        const std::uint8_t* row = m.dark.data() + std::size_t(y) * m.width;
        if (shape) {
            for (int x = 0; x < m.width; ++x)
                colours[std::size_t(x)] = object_reference::colourAt(x, y);
            if (bits) {
                std::fill(rowBits.begin(), rowBits.end(), ~std::uint64_t{0});
                for (int x = 0; x < m.width; ++x)
                    if (!row[x])
                        rowBits[std::size_t(x) / 64] &= ~(std::uint64_t(1) << (x % 64));
                labeller.addRow(row, colours.data(), rowBits.data());
            } else {
                labeller.addRow(row, colours.data());
            }
        } else {
            labeller.addRow(row);
        }
        for (int x = 0; x < m.width; ++x) {
            const std::uint64_t key = labeller.keyAt(x);
            EXPECT_EQ(key == measure::ObjectLabeller::kNoKey, row[x] == 0) << "at " << x << ", " << y;
            if (row[x])
                ++pixelsByKey[key];
        }
    }
    EXPECT_EQ(labeller.keyAt(-1), measure::ObjectLabeller::kNoKey);
    EXPECT_EQ(labeller.keyAt(m.width), measure::ObjectLabeller::kNoKey);
    labeller.finish();
    EXPECT_EQ(labeller.keyAt(0), measure::ObjectLabeller::kNoKey);
    EXPECT_EQ(endedWithWrongKey, 0u);
    EXPECT_EQ(labeller.failure(), "");
    // A key is one object's, with exactly its pixels.
    std::set<std::uint64_t> keys;
    for (const LabelledObject& o : out.all) {
        EXPECT_TRUE(keys.insert(o.key).second) << "key shared: " << o.key;
        EXPECT_EQ(pixelsByKey[o.key], o.pixels) << "object at " << o.firstX << ", " << o.firstY;
    }
    EXPECT_EQ(keys.size(), pixelsByKey.size());
    out.peakBytes = labeller.peakStateBytes();
    out.spilled = labeller.spilledObjects();
    return out;
}

void expectSameObject(const LabelledObject& got, const LabelledObject& want, std::size_t index)
{
    SCOPED_TRACE("object " + std::to_string(index) + " first pixel (" + std::to_string(want.firstX) + ", "
                 + std::to_string(want.firstY) + ")");
    EXPECT_EQ(got.number, want.number);
    EXPECT_EQ(got.pixels, want.pixels);
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.sumX, want.sumX);
    EXPECT_EQ(got.sumY, want.sumY);
    EXPECT_EQ(got.touchesEdge, want.touchesEdge);
    EXPECT_EQ(got.holePixels, want.holePixels);
    EXPECT_EQ(got.firstX, want.firstX);
    EXPECT_EQ(got.firstY, want.firstY);
}

// The shape against the flood fill's: the perimeter from scikit-image's
// table of 2 x 2 windows, the hull by a chain sorted the other way.
void expectSameShape(const LabelledObject& got, const LabelledObject& want, double perimeter, std::size_t index)
{
    SCOPED_TRACE("object " + std::to_string(index) + " first pixel (" + std::to_string(want.firstX) + ", "
                 + std::to_string(want.firstY) + ")");
    EXPECT_NEAR(measure::perimeterPx(got.shape), perimeter, 1e-12 * perimeter);
    EXPECT_EQ(got.shape.axisRuns, want.shape.axisRuns);
    EXPECT_EQ(got.shape.diagonalRuns, want.shape.diagonalRuns);
    EXPECT_EQ(got.shape.holes, want.shape.holes);
    EXPECT_EQ(got.shape.hullTwiceArea, want.shape.hullTwiceArea);
    EXPECT_EQ(got.shape.feretSquared, want.shape.feretSquared);
    EXPECT_EQ(got.shape.sumR, want.shape.sumR);
    EXPECT_EQ(got.shape.sumG, want.shape.sumG);
    EXPECT_EQ(got.shape.sumB, want.shape.sumB);
}

void expectMatchesFloodFill(const Mask& m, Connectivity connectivity, std::uint64_t minPixels)
{
    std::vector<double> perimeters;
    const std::vector<LabelledObject> want = floodFillObjects(m, connectivity, minPixels, &perimeters);
    // With the usual share in memory, and with a share of two so that
    // nearly every waiting object goes through the temporary file; without
    // and with the shape, and with the shape from rows given with their bits.
    for (int feed : {0, 1, 2})
    for (std::size_t share : {measure::LabellingOptions().waitingInMemory, std::size_t(2)})
    for (auto order : {measure::RowOrder::TopDown, measure::RowOrder::BottomUp}) {
        const bool shape = feed > 0;
        SCOPED_TRACE((order == measure::RowOrder::TopDown ? "top-down, share " : "bottom-up, share ")
                     + std::to_string(share) + (shape ? ", shape" : "") + (feed == 2 ? ", bits" : ""));
        const Labelled got = labelStreaming(m, connectivity, minPixels, order, share, shape, feed == 2);
        ASSERT_EQ(got.all.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            expectSameObject(got.all[i], want[i], i);
            if (shape)
                expectSameShape(got.all[i], want[i], perimeters[i], i);
            else
                EXPECT_EQ(got.all[i].shape, measure::ObjectShape{});
        }
        std::size_t kept = 0;
        for (const LabelledObject& o : want)
            kept += o.number != 0;
        EXPECT_EQ(got.kept.size(), kept);
        EXPECT_EQ(got.dropped.size(), want.size() - kept);
    }
}

struct ShapeCase {
    const char* name;
    std::vector<std::string> art;
    Connectivity connectivity;
    std::uint64_t minPixels;
    std::size_t objects; // as a person counts them, besides the flood fill
};

class Shapes : public testing::TestWithParam<ShapeCase> {};

TEST_P(Shapes, MatchFloodFill)
{
    const ShapeCase& c = GetParam();
    const Mask m = maskFromArt(c.art);
    expectMatchesFloodFill(m, c.connectivity, c.minPixels);
    std::size_t kept = 0;
    for (const LabelledObject& o : floodFillObjects(m, c.connectivity, c.minPixels))
        kept += o.number != 0;
    EXPECT_EQ(kept, c.objects);
}

const std::vector<std::string> kRingWithIsland{
    "...........",
    ".#########.",
    ".#.......#.",
    ".#.#####.#.",
    ".#.#...#.#.",
    ".#.#.#.#.#.",
    ".#.#...#.#.",
    ".#.#####.#.",
    ".#.......#.",
    ".#########.",
    "...........",
};

const std::vector<std::string> kCornerSquares{
    "......",
    ".##...",
    ".##...",
    "...##.",
    "...##.",
    "......",
};

// Teeth that meet only in the last row: every merge comes late.
const std::vector<std::string> kComb{
    "#.#.#.#.#.#",
    "#.#.#.#.#.#",
    "#.#.#.#.#.#",
    "#.#.#.#.#.#",
    "###########",
};

const std::vector<std::string> kSpiral{
    "###########",
    "#.........#",
    "#.#######.#",
    "#.#.....#.#",
    "#.#.###.#.#",
    "#.#.#.#.#.#",
    "#.#.#...#.#",
    "#.#.#####.#",
    "#.#.......#",
    "#.#########",
    "#..........",
};

// A hole closed only by a corner: a hole with 8-connected objects (its
// light pixels meet across sides only), no hole with 4.
const std::vector<std::string> kDiagonalDiamond{
    ".......",
    "...#...",
    "..#.#..",
    ".#...#.",
    "..#.#..",
    "...#...",
    ".......",
};

const std::vector<std::string> kEdges{
    "##..#..##",
    "#.......#",
    "...###...",
    "#..#.#..#",
    "...###...",
    "#.......#",
    "##..#..##",
};

const std::vector<std::string> kSpecks{
    "#.........",
    "...##.....",
    "...#...###",
    "..........",
    ".#.####...",
    "...####...",
    "..........",
};

// Two rings side by side under one bar: a hole that opens to a second one
// only in its last row, and objects finishing out of number order.
const std::vector<std::string> kLateHoles{
    "..............",
    ".############.",
    ".#....##....#.",
    ".#.##.##.#..#.",
    ".#....##....#.",
    ".#..........#.",
    ".############.",
    "..............",
};

INSTANTIATE_TEST_SUITE_P(
    Cases, Shapes,
    testing::Values(ShapeCase{"ring_with_island_8", kRingWithIsland, Connectivity::Eight, 0, 3},
                    ShapeCase{"ring_with_island_4", kRingWithIsland, Connectivity::Four, 0, 3},
                    ShapeCase{"corner_squares_8", kCornerSquares, Connectivity::Eight, 0, 1},
                    ShapeCase{"corner_squares_4", kCornerSquares, Connectivity::Four, 0, 2},
                    ShapeCase{"comb_8", kComb, Connectivity::Eight, 0, 1},
                    ShapeCase{"comb_4", kComb, Connectivity::Four, 0, 1},
                    ShapeCase{"spiral_8", kSpiral, Connectivity::Eight, 0, 1},
                    ShapeCase{"spiral_4", kSpiral, Connectivity::Four, 0, 1},
                    ShapeCase{"diagonal_diamond_8", kDiagonalDiamond, Connectivity::Eight, 0, 1},
                    ShapeCase{"diagonal_diamond_4", kDiagonalDiamond, Connectivity::Four, 0, 8},
                    ShapeCase{"edges_8", kEdges, Connectivity::Eight, 0, 9},
                    ShapeCase{"specks_no_floor", kSpecks, Connectivity::Eight, 0, 5},
                    ShapeCase{"specks_floor_at_three", kSpecks, Connectivity::Eight, 3, 3},
                    ShapeCase{"specks_floor_above_all_but_one", kSpecks, Connectivity::Eight, 4, 1},
                    ShapeCase{"late_holes_8", kLateHoles, Connectivity::Eight, 0, 3},
                    ShapeCase{"late_holes_4", kLateHoles, Connectivity::Four, 0, 3},
                    ShapeCase{"all_light", {".....", ".....", "....."}, Connectivity::Eight, 0, 0},
                    ShapeCase{"all_dark", {"#####", "#####", "#####"}, Connectivity::Eight, 0, 1},
                    ShapeCase{"one_pixel_dark", {"#"}, Connectivity::Four, 0, 1},
                    ShapeCase{"one_column", {"#", ".", "#", "#"}, Connectivity::Eight, 0, 2},
                    ShapeCase{"one_row", {"#.##.#"}, Connectivity::Four, 0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ObjectLabelling, RingWithIslandHasTheIslandAndItsHoleInsideItsHole)
{
    const Labelled got = labelStreaming(maskFromArt(kRingWithIsland), Connectivity::Eight);
    ASSERT_EQ(got.kept.size(), 3u);
    const LabelledObject& ring = got.kept[0];
    EXPECT_EQ(ring.pixels, 32u);
    EXPECT_EQ(ring.holePixels, 7u * 7u); // everything inside the outline
    EXPECT_FALSE(ring.touchesEdge);
    EXPECT_EQ(got.kept[1].pixels, 16u);   // the square ring inside
    EXPECT_EQ(got.kept[1].holePixels, 9u); // its own hole with the speck
    EXPECT_EQ(got.kept[2].pixels, 1u);
    EXPECT_EQ(got.kept[2].holePixels, 0u);
}

TEST(ObjectLabelling, FullyDarkPictureIsOneObjectTouchingTheEdgeWithoutHoles)
{
    const Mask m{300, 200, std::vector<std::uint8_t>(300 * 200, 1)};
    const Labelled got = labelStreaming(m, Connectivity::Four);
    ASSERT_EQ(got.kept.size(), 1u);
    EXPECT_EQ(got.kept[0].pixels, 60000u);
    EXPECT_TRUE(got.kept[0].touchesEdge);
    EXPECT_EQ(got.kept[0].holePixels, 0u);
    EXPECT_DOUBLE_EQ(got.kept[0].centroidX(), 149.5);
    EXPECT_DOUBLE_EQ(got.kept[0].centroidY(), 99.5);
}

struct NoiseCase {
    int width;
    int height;
    double share;
    Connectivity connectivity;
    std::uint64_t minPixels;
    unsigned seed;
};

class Noise : public testing::TestWithParam<NoiseCase> {};

// Thousands of objects, holes and late merges in every arrangement.
TEST_P(Noise, MatchesFloodFill)
{
    const NoiseCase& c = GetParam();
    const Mask m = noise(c.width, c.height, c.share, c.seed);
    expectMatchesFloodFill(m, c.connectivity, c.minPixels);
}

INSTANTIATE_TEST_SUITE_P(Pictures, Noise,
                         testing::Values(NoiseCase{200, 150, 0.5, Connectivity::Eight, 0, 1},
                                         NoiseCase{200, 150, 0.5, Connectivity::Four, 0, 2},
                                         NoiseCase{97, 311, 0.35, Connectivity::Eight, 3, 3},
                                         NoiseCase{311, 97, 0.62, Connectivity::Four, 2, 4},
                                         NoiseCase{64, 64, 0.2, Connectivity::Eight, 1, 5},
                                         NoiseCase{1, 500, 0.5, Connectivity::Four, 0, 6}));

// Labels are compacted as regions end; a picture tall enough to compact
// many times, with rings, holes and specks, still matches.
TEST(ObjectLabelling, TallPictureWithRepeatedCompactionsMatchesFloodFill)
{
    Mask m = noise(64, 4000, 0.45, 11);
    for (int y = 100; y < 3900; y += 400) // bars that join many specks late
        for (int x = 0; x < 64; ++x)
            m.dark[std::size_t(y) * 64 + x] = 1;
    expectMatchesFloodFill(m, Connectivity::Eight, 0);
}

TEST(ObjectLabelling, ObjectsAreReportedOnceARowPassesWithoutThem)
{
    const Mask m = maskFromArt({"##....", "##....", "......", "....##", "......"});
    std::vector<std::uint64_t> reported;
    measure::ObjectLabeller labeller(m.width, m.height, {}, [&](const LabelledObject& o) {
        reported.push_back(o.number);
    });
    labeller.addRow(m.dark.data());
    labeller.addRow(m.dark.data() + 6);
    EXPECT_TRUE(reported.empty());
    labeller.addRow(m.dark.data() + 12);
    EXPECT_EQ(reported, std::vector<std::uint64_t>{1});
    labeller.addRow(m.dark.data() + 18);
    labeller.addRow(m.dark.data() + 24);
    EXPECT_EQ(reported, (std::vector<std::uint64_t>{1, 2}));
    labeller.finish();
    EXPECT_EQ(labeller.keptObjects(), 2u);
    EXPECT_EQ(labeller.keptPixels(), 6u);
}

// A ring closed at the bottom holds back every speck inside it (they come
// after it in number order); they all come out in order once it ends.
TEST(ObjectLabelling, ObjectsWaitForAnEarlierObjectStillOpen)
{
    std::vector<std::string> art{"#########"};
    for (int i = 0; i < 21; ++i)
        art.push_back(i % 2 ? "#.#.#.#.#" : "#.......#");
    art.push_back("#########");
    art.push_back(".........");
    const Mask m = maskFromArt(art);
    std::vector<std::uint64_t> numbers;
    measure::ObjectLabeller labeller(m.width, m.height, {}, [&](const LabelledObject& o) {
        numbers.push_back(o.number);
    });
    for (int y = 0; y + 1 < m.height; ++y)
        labeller.addRow(m.dark.data() + std::size_t(y) * m.width);
    EXPECT_TRUE(numbers.empty());
    labeller.addRow(m.dark.data() + std::size_t(m.height - 1) * m.width);
    ASSERT_EQ(numbers.size(), 31u);
    for (std::size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], i + 1);
}

// Memory follows the width and the open objects, never the height: ten
// times the rows of specks and rings, the same peak.
TEST(ObjectLabelling, StateDoesNotGrowWithTheHeight)
{
    const int width = 256;
    const auto peakFor = [&](std::int64_t height) {
        std::vector<std::uint8_t> row(width);
        std::uint64_t objects = 0;
        measure::ObjectLabeller labeller(width, height, {}, [&](const LabelledObject&) { ++objects; });
        std::mt19937 random(7);
        std::bernoulli_distribution isDark(0.4);
        for (std::int64_t y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                row[std::size_t(x)] = (y % 64 == 63) ? 0 : isDark(random);
            labeller.addRow(row.data());
        }
        labeller.finish();
        EXPECT_GT(objects, std::uint64_t(height / 64));
        return labeller.peakStateBytes();
    };
    const std::size_t shortPeak = peakFor(4000);
    const std::size_t tallPeak = peakFor(40000);
    EXPECT_LT(tallPeak, shortPeak * 3 / 2);
    EXPECT_LT(tallPeak, std::size_t(8) << 20);
}

TEST(ObjectLabelling, RowsBeyondTheHeightAndAfterFinishAreIgnored)
{
    const std::vector<std::uint8_t> row{1, 1, 0, 1};
    std::vector<LabelledObject> got;
    measure::ObjectLabeller labeller(4, 2, {}, [&](const LabelledObject& o) { got.push_back(o); });
    for (int i = 0; i < 5; ++i)
        labeller.addRow(row.data());
    labeller.finish();
    labeller.addRow(row.data());
    labeller.finish();
    EXPECT_EQ(labeller.rowsFed(), 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].pixels, 4u);
    EXPECT_EQ(got[1].pixels, 2u);
}

TEST(ObjectLabelling, ClassifiesWithTheMeasuringRule)
{
    // Grey 99 and 100 against the limit 100; blue weighs most.
    const std::vector<std::uint32_t> row{0xFF636363u, 0xFF646464u, 0xFFFFFF63u, 0xFF000065u, 0xFF000000u};
    std::vector<std::uint8_t> dark(row.size(), 7);
    const std::int32_t below = measure::darkBelowFor(100.0 + 256.0 * 100.0 + 65536.0 * 100.0);
    EXPECT_EQ(measure::classifyDarkRow(row.data(), int(row.size()), below, dark.data()), 3u);
    EXPECT_EQ(dark, (std::vector<std::uint8_t>{1, 0, 1, 0, 1}));
}

// The fast classification against the rule written out, on rows whose
// lengths leave every remainder of the 16- and 32-pixel steps, at limits
// from nothing dark to all dark.
TEST(ObjectLabelling, ClassificationOfLongRowsMatchesTheRule)
{
    std::mt19937 random(9);
    for (const std::int32_t below : {0, 1, 32768, 8421504, 16777215, 16777216}) {
        for (const int count : {0, 1, 15, 16, 17, 31, 32, 33, 48, 63, 64, 65, 100, 1000, 1023}) {
            std::vector<std::uint32_t> row(std::size_t(count) + 1);
            for (std::uint32_t& p : row)
                p = random();
            row.back() = 0xFFFFFFFFu; // past the end: must stay unread and unwritten
            std::vector<std::uint8_t> dark(std::size_t(count) + 1, 7);
            std::uint64_t want = 0;
            for (int i = 0; i < count; ++i)
                want += measure::packedFromArgb(row[std::size_t(i)]) < below;
            ASSERT_EQ(measure::classifyDarkRow(row.data(), count, below, dark.data()), want);
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(dark[std::size_t(i)], measure::packedFromArgb(row[std::size_t(i)]) < below ? 1 : 0);
            EXPECT_EQ(dark.back(), 7);
            // With the bits: the same flags, and each bit its flag, the
            // last word's bits past the row 0, the word after it untouched.
            const std::size_t words = std::size_t(count + 63) / 64;
            std::vector<std::uint64_t> bits(words + 1, 0x5555555555555555u);
            std::vector<std::uint8_t> again(std::size_t(count) + 1, 7);
            measure::DarkTest test;
            test.below = below;
            ASSERT_EQ(measure::classifyDarkRow(row.data(), count, test, again.data(), bits.data()), want);
            EXPECT_EQ(again, dark);
            for (int i = 0; i < int(64 * words); ++i)
                ASSERT_EQ((bits[std::size_t(i) / 64] >> (i % 64)) & 1, i < count ? dark[std::size_t(i)] : 0u)
                    << "bit " << i << " of a row of " << count;
            EXPECT_EQ(bits.back(), 0x5555555555555555u);
        }
    }
}

// An object's colour sums over runs of every length the fast paths split
// differently (a step of four, of eight, the 16-bit lanes emptied every
// 1,024 pixels), on white, where a lane emptied too late overflows, and on
// random colours, from starts at each offset.
TEST(ObjectLabelling, ColourSumsOfRunsOfAnyLengthAreExact)
{
    std::mt19937 random(21);
    std::vector<std::uint32_t> randomRow(6000);
    for (std::uint32_t& p : randomRow)
        p = random();
    const std::vector<std::uint32_t> whiteRow(6000, 0xFFFFFFFFu);
    for (const std::vector<std::uint32_t>* row : std::initializer_list<const std::vector<std::uint32_t>*>{&whiteRow, &randomRow})
    for (const int start : {0, 1, 3, 5})
    for (const int length : {1, 3, 4, 7, 8, 9, 63, 64, 65, 71, 1023, 1024, 1025, 1031, 2055, 5000}) {
        struct Sums {
            std::uint64_t sumR = 0, sumG = 0, sumB = 0;
        } got, want;
        got.sumR = 1; // added to, not set
        want.sumR = 1;
        for (int x = start; x < start + length; ++x) {
            const std::uint32_t p = (*row)[std::size_t(x)];
            want.sumR += (p >> 16) & 0xFF;
            want.sumG += (p >> 8) & 0xFF;
            want.sumB += p & 0xFF;
        }
        measure::labelling::addRunColours(row->data(), start, start + length, got);
        EXPECT_EQ(got.sumR, want.sumR) << start << " + " << length;
        EXPECT_EQ(got.sumG, want.sumG) << start << " + " << length;
        EXPECT_EQ(got.sumB, want.sumB) << start << " + " << length;
    }
}

struct AreaFloorCase {
    float slope;
    double minArea;
};

class AreaFloor : public testing::TestWithParam<AreaFloorCase> {};

// The pixel floor is the first count whose area reaches the floor, by the
// core's own area computation.
TEST_P(AreaFloor, IsTheFirstCountReachingTheArea)
{
    const AreaFloorCase& c = GetParam();
    const std::uint64_t n = measure::minPixelsForArea(c.slope, c.minArea);
    ASSERT_GT(n, 0u);
    EXPECT_GE(measure::calibratedArea(c.slope, 0.0f, n).value, c.minArea);
    EXPECT_LT(measure::calibratedArea(c.slope, 0.0f, n - 1).value, c.minArea);
    // The same for a picture's own scale in double precision (the slope's
    // value and a tenth of it).
    for (const double mm2PerPixel : {double(c.slope), double(c.slope) / 10.0}) {
        const std::uint64_t m = measure::minPixelsForScaledArea(mm2PerPixel, c.minArea);
        ASSERT_GT(m, 0u);
        EXPECT_GE(measure::scaledArea(mm2PerPixel, m).value, c.minArea);
        EXPECT_LT(measure::scaledArea(mm2PerPixel, m - 1).value, c.minArea);
    }
}

INSTANTIATE_TEST_SUITE_P(Floors, AreaFloor,
                         testing::Values(AreaFloorCase{0.062166f, 1.0}, AreaFloorCase{0.1f, 0.3},
                                         AreaFloorCase{0.062166f, 2037.0}, AreaFloorCase{1e-6f, 50.0},
                                         AreaFloorCase{3.0f, 3.0}));

TEST(ObjectLabelling, AreaFloorWithoutAPositiveFloorOrSlope)
{
    EXPECT_EQ(measure::minPixelsForArea(0.062166f, 0.0), 0u);
    EXPECT_EQ(measure::minPixelsForArea(0.062166f, -4.0), 0u);
    EXPECT_EQ(measure::minPixelsForArea(0.0f, 1.0), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(measure::minPixelsForArea(-1.0f, 1.0), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(measure::minPixelsForScaledArea(0.007, 0.0), 0u);
    EXPECT_EQ(measure::minPixelsForScaledArea(0.0, 1.0), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(measure::minPixelsForScaledArea(0.007, std::nan("")), std::numeric_limits<std::uint64_t>::max());
}

} // namespace

namespace {

// The shapes that make objects wait: rows made one at a time, so that the
// test holds no picture.
enum class Waiting { LeftLine, Frame, None };

// Column 0 dark all the way down (LeftLine), or a one-pixel frame round the
// picture (Frame), or neither; single-pixel specks at every even column from
// 2 of every even row inside.
void waitingShapeRow(Waiting shape, int width, int height, int y, std::vector<std::uint8_t>& row)
{
    std::fill(row.begin(), row.end(), std::uint8_t{0});
    const bool border = shape == Waiting::Frame && (y == 0 || y == height - 1);
    if (border) {
        std::fill(row.begin(), row.end(), std::uint8_t{1});
        return;
    }
    if (shape != Waiting::None)
        row[0] = 1;
    if (shape == Waiting::Frame)
        row[std::size_t(width - 1)] = 1;
    if (y % 2 == 0 && y > 0 && y < height - 2)
        for (int x = 2; x < width - 2; x += 2)
            row[std::size_t(x)] = 1;
}

struct WaitingRun {
    std::uint64_t objects = 0;
    bool inOrder = true;
    std::uint64_t spilled = 0;
    std::size_t peakBytes = 0;
};

WaitingRun labelWaitingShape(Waiting shape, int width, int height, measure::RowOrder order)
{
    WaitingRun run;
    measure::LabellingOptions options;
    options.order = order;
    std::int64_t lastFirstY = -1, lastFirstX = -1;
    measure::ObjectLabeller labeller(width, height, options, [&](const LabelledObject& o) {
        ++run.objects;
        run.inOrder = run.inOrder && o.number == run.objects
                      && (o.firstY > lastFirstY || (o.firstY == lastFirstY && o.firstX > lastFirstX));
        lastFirstY = o.firstY;
        lastFirstX = o.firstX;
    });
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    for (int i = 0; i < height; ++i) {
        waitingShapeRow(shape, width, height, order == measure::RowOrder::TopDown ? i : height - 1 - i, row);
        labeller.addRow(row.data());
    }
    labeller.finish();
    run.spilled = labeller.spilledObjects();
    run.peakBytes = labeller.peakStateBytes();
    return run;
}

void limitAddressSpace(std::uint64_t bytes)
{
    const rlimit limit{rlim_t(bytes), rlim_t(bytes)};
    setrlimit(RLIMIT_AS, &limit);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceLimitable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSpaceLimitable = false;
#else
constexpr bool kAddressSpaceLimitable = true;
#endif
#else
constexpr bool kAddressSpaceLimitable = true;
#endif

struct WaitingCase {
    const char* name;
    Waiting shape;
    int width;
    int height;
    measure::RowOrder order;
};

class WaitingObjects : public testing::TestWithParam<WaitingCase> {};

// Millions of specks behind one object open from the first row to the last:
// they wait in the temporary file, not in memory, and come out in order.
// In a child whose address space is limited to 160 MiB, so that holding them
// in memory (64 bytes each, over 300 MB) fails the test instead of taking
// the machine.
TEST_P(WaitingObjects, WaitInTheTemporaryFileAndComeOutInOrder)
{
    if (!kAddressSpaceLimitable)
        GTEST_SKIP() << "a sanitizer's address space cannot be limited";
    const WaitingCase& c = GetParam();
    EXPECT_EXIT(
        {
            limitAddressSpace(std::uint64_t(160) << 20);
            const WaitingRun run = labelWaitingShape(c.shape, c.width, c.height, c.order);
            const std::uint64_t specks = std::uint64_t((c.width - 3) / 2) * std::uint64_t((c.height - 3) / 2);
            const bool ok = run.objects == specks + 1 && run.inOrder && run.spilled > specks / 2
                            && run.peakBytes < (std::size_t(32) << 20);
            if (!ok)
                std::fprintf(stderr, "objects %llu (want %llu), in order %d, spilled %llu, peak %zu bytes\n",
                             (unsigned long long)run.objects, (unsigned long long)(specks + 1), int(run.inOrder),
                             (unsigned long long)run.spilled, run.peakBytes);
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, WaitingObjects,
    testing::Values(WaitingCase{"LeftLine", Waiting::LeftLine, 1000, 20000, measure::RowOrder::TopDown},
                    WaitingCase{"Frame", Waiting::Frame, 3300, 3300, measure::RowOrder::TopDown},
                    WaitingCase{"LeftLineBottomUp", Waiting::LeftLine, 1000, 20000, measure::RowOrder::BottomUp}),
    [](const testing::TestParamInfo<WaitingCase>& info) { return std::string(info.param.name); });

struct HeldCase {
    const char* name;
    int width;
    int height;
    Connectivity connectivity;
    // Whether (x, y) is dark.
    bool (*dark)(int x, int y, int height);
};

class HeldMemory : public testing::TestWithParam<HeldCase> {};

// What the budget counts for labelling is never exceeded, in the shapes that
// open the most objects at once: alternating pixels in one row, a
// checkerboard of single pixels, a comb whose teeth close in the last row,
// noise, and (with the shape, whose hulls then hold the most vertices)
// rings inside rings.
TEST_P(HeldMemory, StaysWithinWhatTheBudgetCounts)
{
    const HeldCase& c = GetParam();
    for (bool shape : {false, true})
    for (auto order : {measure::RowOrder::TopDown, measure::RowOrder::BottomUp}) {
        measure::LabellingOptions options;
        options.connectivity = c.connectivity;
        options.order = order;
        options.measureShape = shape;
        std::uint64_t objects = 0;
        measure::ObjectLabeller labeller(c.width, c.height, options, [&](const LabelledObject&) { ++objects; });
        std::vector<std::uint8_t> row(std::size_t(c.width));
        std::mt19937 random(3);
        for (int i = 0; i < c.height; ++i) {
            const int y = order == measure::RowOrder::TopDown ? i : c.height - 1 - i;
            for (int x = 0; x < c.width; ++x)
                row[std::size_t(x)] = c.dark ? c.dark(x, y, c.height) : (random() & 1);
            labeller.addRow(row.data());
        }
        labeller.finish();
        EXPECT_GT(objects, 0u);
        const std::uint64_t counted = measure::ObjectLabeller::heldBytesFor(c.width, options, c.height);
        EXPECT_LE(labeller.peakStateBytes(), counted);
        EXPECT_LE(counted, measure::ObjectLabeller::heldBytesFor(c.width, options));
        // A picture of few rows is counted by its rows' runs, within a small
        // factor of what it holds (a budget of 4 times that measures it).
        if (c.height <= 2)
            EXPECT_LE(counted, 4 * std::uint64_t(labeller.peakStateBytes())) << c.name << " shape " << shape;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, HeldMemory,
    testing::Values(HeldCase{"AlternatingRow", 1 << 20, 1, Connectivity::Eight, [](int x, int, int) { return x % 2 == 0; }},
                    HeldCase{"TwoRowsOfSpecks", 1 << 19, 2, Connectivity::Four,
                             [](int x, int y, int) { return (x + y) % 2 == 0; }},
                    HeldCase{"Checkerboard", 4000, 300, Connectivity::Four,
                             [](int x, int y, int) { return (x + y) % 2 == 0; }},
                    HeldCase{"CombClosingInTheLastRow", 20000, 200, Connectivity::Eight,
                             [](int x, int y, int height) { return y == height - 1 || x % 2 == 0; }},
                    HeldCase{"Noise", 3000, 400, Connectivity::Eight, nullptr},
                    HeldCase{"Rings", 1500, 1500, Connectivity::Eight,
                             [](int x, int y, int) {
                                 const double r = std::hypot(x - 750.0, y - 750.0);
                                 return int(r) % 3 == 0;
                             }}),
    [](const testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

} // namespace
