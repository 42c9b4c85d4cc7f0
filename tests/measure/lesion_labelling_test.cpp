#include "measure/lesion_labelling.h"
#include "tests/measure/flood_fill_objects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

using measure::Connectivity;
using measure::LabelledObject;
using measure::RowOrder;
using object_reference::floodFillObjects;
using object_reference::Mask;

// Leaves and lesions drawn as text: '.' light, '#' leaf, 'o' leaf and lesion
// ('o' outside a leaf cannot be drawn: a lesion pixel is a leaf pixel by
// definition, and the lesion flags the test feeds are set there too, so the
// labeller must ignore them where the leaf flag is 0: 'x' is a lesion flag
// on a light pixel).
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> dark;
    std::vector<std::uint8_t> lesion;
};

Picture fromArt(const std::vector<std::string>& lines)
{
    Picture p;
    p.height = int(lines.size());
    p.width = int(lines[0].size());
    for (const std::string& line : lines)
        for (const char c : line) {
            p.dark.push_back(c == '#' || c == 'o' ? 1 : 0);
            p.lesion.push_back(c == 'o' || c == 'x' ? 1 : 0);
        }
    return p;
}

Picture noise(int width, int height, double leafShare, double lesionShare, unsigned seed)
{
    Picture p{width, height, {}, {}};
    std::mt19937 random(seed);
    std::bernoulli_distribution leaf(leafShare), lesion(lesionShare);
    for (int i = 0; i < width * height; ++i) {
        p.dark.push_back(leaf(random) ? 1 : 0);
        p.lesion.push_back(lesion(random) ? 3 : 0); // any non-zero value means yes
    }
    return p;
}

// Each pixel's region, 1.. in the reading order of the regions' first
// pixels (0 light): a breadth-first flood fill.
std::vector<int> labels(const Mask& m, Connectivity connectivity)
{
    std::vector<int> label(m.dark.size(), 0);
    int next = 0;
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            if (!m.at(x, y) || label[std::size_t(y) * m.width + x])
                continue;
            label[std::size_t(y) * m.width + x] = ++next;
            std::deque<std::pair<int, int>> todo{{x, y}};
            while (!todo.empty()) {
                const auto [px, py] = todo.front();
                todo.pop_front();
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx, ny = py + dy;
                        if ((dx == 0 && dy == 0) || (connectivity == Connectivity::Four && dx != 0 && dy != 0)
                            || nx < 0 || ny < 0 || nx >= m.width || ny >= m.height || !m.at(nx, ny))
                            continue;
                        int& l = label[std::size_t(ny) * m.width + nx];
                        if (!l) {
                            l = next;
                            todo.emplace_back(nx, ny);
                        }
                    }
            }
        }
    return label;
}

struct Expected {
    std::vector<measure::LeafLesions> keptLeaves; // by leaf number - 1
    std::vector<measure::LabelledLesion> lesions;  // by lesion number - 1
};

// The obvious way: the leaves and the lesion mask's regions flood-filled
// apart, each lesion given the leaf under its first pixel.
Expected expected(const Picture& p, const measure::LesionOptions& o)
{
    const Mask leaves{p.width, p.height, p.dark};
    Mask lesionMask{p.width, p.height, {}};
    for (std::size_t i = 0; i < p.dark.size(); ++i)
        lesionMask.dark.push_back(p.dark[i] && p.lesion[i] ? 1 : 0);
    const std::vector<LabelledObject> leafObjects = floodFillObjects(leaves, o.connectivity, o.minLeafPixels);
    const std::vector<LabelledObject> lesionObjects = floodFillObjects(lesionMask, o.connectivity);
    const std::vector<int> leafLabel = labels(leaves, o.connectivity);
    Expected e;
    for (const LabelledObject& leaf : leafObjects)
        if (leaf.number)
            e.keptLeaves.emplace_back();
    std::uint64_t number = 0;
    for (const LabelledObject& lesion : lesionObjects) {
        const int leafIndex = leafLabel[std::size_t(lesion.firstY) * p.width + lesion.firstX] - 1;
        const std::uint64_t leafNumber = leafObjects[std::size_t(leafIndex)].number;
        if (lesion.pixels < o.minLesionPixels || leafNumber == 0)
            continue;
        e.keptLeaves[leafNumber - 1].lesionPixels += lesion.pixels;
        e.keptLeaves[leafNumber - 1].lesions += 1;
        measure::LabelledLesion l{lesion, leafNumber};
        l.lesion.number = ++number;
        e.lesions.push_back(l);
    }
    return e;
}

struct Got {
    std::vector<measure::LeafLesions> keptLeaves;
    std::vector<std::uint64_t> keptNumbers;
    std::vector<measure::LabelledLesion> lesions;
    std::uint64_t spilled = 0;
    std::uint64_t keptLesionPixels = 0;
};

Got streamed(const Picture& p, const measure::LesionOptions& o)
{
    Got g;
    measure::LesionLabeller labeller(
        p.width, p.height, o,
        [&](const LabelledObject& leaf, const measure::LeafLesions& lesions) {
            g.keptNumbers.push_back(leaf.number);
            g.keptLeaves.push_back(lesions);
        },
        {}, [&](const measure::LabelledLesion& lesion) { g.lesions.push_back(lesion); });
    for (int i = 0; i < p.height; ++i) {
        const int y = o.order == RowOrder::TopDown ? i : p.height - 1 - i;
        labeller.addRow(p.dark.data() + std::size_t(y) * p.width, p.lesion.data() + std::size_t(y) * p.width);
    }
    labeller.finish();
    EXPECT_EQ(labeller.failure(), "");
    g.spilled = labeller.spilledLesions();
    g.keptLesionPixels = labeller.keptLesionPixels();
    return g;
}

void expectSame(const Picture& p, const measure::LesionOptions& o)
{
    const Expected want = expected(p, o);
    const Got got = streamed(p, o);
    ASSERT_EQ(got.keptLeaves.size(), want.keptLeaves.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < want.keptLeaves.size(); ++i) {
        EXPECT_EQ(got.keptNumbers[i], i + 1);
        EXPECT_EQ(got.keptLeaves[i].lesionPixels, want.keptLeaves[i].lesionPixels) << "leaf " << i + 1;
        EXPECT_EQ(got.keptLeaves[i].lesions, want.keptLeaves[i].lesions) << "leaf " << i + 1;
        total += want.keptLeaves[i].lesionPixels;
    }
    EXPECT_EQ(got.keptLesionPixels, total);
    ASSERT_EQ(got.lesions.size(), want.lesions.size());
    for (std::size_t i = 0; i < want.lesions.size(); ++i) {
        const LabelledObject& a = got.lesions[i].lesion;
        const LabelledObject& b = want.lesions[i].lesion;
        SCOPED_TRACE("lesion " + std::to_string(i + 1) + " at (" + std::to_string(b.firstX) + ", "
                     + std::to_string(b.firstY) + ")");
        EXPECT_EQ(got.lesions[i].leaf, want.lesions[i].leaf);
        EXPECT_EQ(a.number, b.number);
        EXPECT_EQ(a.pixels, b.pixels);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.top, b.top);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.height, b.height);
        EXPECT_EQ(a.sumX, b.sumX);
        EXPECT_EQ(a.sumY, b.sumY);
        EXPECT_EQ(a.touchesEdge, b.touchesEdge);
    }
}

measure::LesionOptions options(Connectivity c, RowOrder order, std::uint64_t minLeaf = 0, std::uint64_t minLesion = 0,
                               std::size_t waiting = 32768)
{
    measure::LesionOptions o;
    o.connectivity = c;
    o.order = order;
    o.minLeafPixels = minLeaf;
    o.minLesionPixels = minLesion;
    o.waitingInMemory = waiting;
    return o;
}

// Leaves that meet only in their last rows (U shapes, a comb joined at the
// foot), with lesions in every tooth, at the leaf's edge, touching each
// other at a corner, around a hole, at the picture's edge; a lesion flag
// on a light pixel ('x') that must count for nothing.
const std::vector<std::string> kArt{
    "oo.o#.#o.oo#..x...o",
    "#o.##.#o.#o#.####.#",
    "#o.#o.#..##o.#..#.o",
    "##.##.#o.#.#.#o.#.#",
    "#o.o#.##.#o#.oo.o.#",
    "##.##.##.###.o..o.#",
    "#o.oo.oo.#o#.oooo.#",
    "###################",
    "...................",
    "oooo......###......",
    "o..o...x..#o#......",
    "oooo......###.....o",
};

TEST(LesionLabelling, CombsAndRingsAgreeWithAFloodFill)
{
    const Picture p = fromArt(kArt);
    for (const Connectivity c : {Connectivity::Four, Connectivity::Eight})
        for (const RowOrder order : {RowOrder::TopDown, RowOrder::BottomUp})
            for (const auto& [minLeaf, minLesion] : {std::pair<int, int>{0, 0}, {0, 2}, {10, 0}, {10, 3}}) {
                SCOPED_TRACE("connectivity " + std::to_string(int(c)) + ", order " + std::to_string(int(order))
                             + ", floors " + std::to_string(minLeaf) + " / " + std::to_string(minLesion));
                expectSame(p, options(c, order, std::uint64_t(minLeaf), std::uint64_t(minLesion)));
                // Every lesion waiting in the temporary file but one.
                expectSame(p, options(c, order, std::uint64_t(minLeaf), std::uint64_t(minLesion), 1));
            }
}

TEST(LesionLabelling, RandomPicturesAgreeWithAFloodFill)
{
    unsigned seed = 1;
    for (const Connectivity c : {Connectivity::Four, Connectivity::Eight})
        for (const RowOrder order : {RowOrder::TopDown, RowOrder::BottomUp})
            for (const double leafShare : {0.45, 0.6})
                for (const std::size_t waiting : {std::size_t(2), std::size_t(32768)}) {
                    const Picture p = noise(53, 41, leafShare, 0.55, seed++);
                    SCOPED_TRACE("seed " + std::to_string(seed - 1));
                    expectSame(p, options(c, order, 4, 2, waiting));
                    expectSame(p, options(c, order, 0, 0, waiting));
                }
}

TEST(LesionLabelling, LesionsWaitingBehindAnOpenLeafSpillInOrder)
{
    // A leaf down the left edge, open until the last row, holds number 1:
    // every lesion of the leaves beside it waits for it.
    std::vector<std::string> art;
    for (int y = 0; y < 400; ++y)
        art.push_back(y % 3 == 2 ? "#.........." : "#.oo#.#o.o#");
    const Picture p = fromArt(art);
    const measure::LesionOptions o = options(Connectivity::Eight, RowOrder::TopDown, 0, 0, 16);
    const Got got = streamed(p, o);
    EXPECT_GT(got.spilled, 100u);
    expectSame(p, o);
    // A lesion down the left edge, open until the last row: every other
    // lesion waits behind it for its number, and their leaves end meanwhile.
    for (std::string& line : art)
        line[0] = 'o';
    const Picture behindALesion = fromArt(art);
    EXPECT_GT(streamed(behindALesion, o).spilled, 300u);
    expectSame(behindALesion, o);
    expectSame(behindALesion, options(Connectivity::Four, RowOrder::BottomUp, 3, 2, 16));
}

} // namespace
