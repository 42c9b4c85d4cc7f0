// A part of the test's own composed with the labeller's core: each object's
// pixels on the picture's border, against a flood fill written here. It
// shows what a new part needs (a Node, a Done and the steps) and that the
// core parks, spills and reports a part it has never seen.

#include "measure/object_labelling_core.h"
#include "measure/object_labelling.h"
#include "measure/object_part_extent.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

using measure::Connectivity;
using measure::RowOrder;
using measure::labelling::Run;

struct BorderObject : measure::LabelledObject {
    std::uint64_t borderPixels = 0; // in the first or last row or column
};

struct BorderPixelsPart : measure::labelling::PartBase {
    struct Node {
        std::uint64_t pixels;
    };
    using Done = Node;

    // The run's pixels in the first or last row, or in the first or last column.
    template <class Core>
    static std::uint64_t onBorder(const Core& core, const Run& run)
    {
        if (core.row() == 0 || core.row() == core.height() - 1)
            return std::uint64_t(run.end - run.start);
        return std::uint64_t(run.start == 0) + std::uint64_t(run.end == core.width() && core.width() > 1);
    }

    template <class Core>
    void start(Core& core, std::uint32_t, Node& n, const Run& run)
    {
        n.pixels = onBorder(core, run);
    }
    template <class Core>
    void add(Core& core, std::uint32_t, Node& n, const Run& run)
    {
        n.pixels += onBorder(core, run);
    }
    template <class Core>
    void merge(Core&, std::uint32_t, Node& kept, std::uint32_t, Node& joined)
    {
        kept.pixels += joined.pixels;
    }
    template <class Core>
    Done finish(Core&, std::uint32_t, Node& n)
    {
        return n;
    }
    static void report(const Done& d, BorderObject& o, const measure::labelling::ReportFrame&)
    {
        o.borderPixels = d.pixels;
    }
    static constexpr std::size_t kFields = 1;
    static void toFields(const BorderObject& o, std::uint64_t* out) { out[0] = o.borderPixels; }
    static void fromFields(const std::uint64_t* in, BorderObject& o) { o.borderPixels = in[0]; }
};

using BorderLabeller = measure::labelling::LabellerCore<BorderObject, measure::labelling::ExtentPart, BorderPixelsPart>;

struct Picture {
    int width;
    int height;
    std::vector<std::uint8_t> dark;
    bool at(int x, int y) const { return dark[std::size_t(y) * std::size_t(width) + std::size_t(x)] != 0; }
};

// Each object's pixels, pixel count and border pixels by a breadth-first
// flood fill from each unlabelled dark pixel in reading order.
struct Expected {
    std::uint64_t pixels;
    std::uint64_t border;
    int left, right;
    double sumXX = 0, sumXY = 0, sumYY = 0; // whole coordinates
    std::vector<std::size_t> members; // its pixels' indices
};

std::vector<Expected> floodFill(const Picture& p, Connectivity connectivity)
{
    std::vector<Expected> objects;
    std::vector<std::uint8_t> seen(p.dark.size(), 0);
    for (int y0 = 0; y0 < p.height; ++y0)
        for (int x0 = 0; x0 < p.width; ++x0) {
            if (!p.at(x0, y0) || seen[std::size_t(y0) * p.width + x0])
                continue;
            Expected o{0, 0, x0, x0, {}};
            std::deque<std::pair<int, int>> queue{{x0, y0}};
            seen[std::size_t(y0) * p.width + x0] = 1;
            while (!queue.empty()) {
                const auto [x, y] = queue.front();
                queue.pop_front();
                ++o.pixels;
                o.members.push_back(std::size_t(y) * p.width + x);
                o.border += x == 0 || y == 0 || x == p.width - 1 || y == p.height - 1;
                o.left = std::min(o.left, x);
                o.right = std::max(o.right, x);
                o.sumXX += double(x) * x;
                o.sumXY += double(x) * y;
                o.sumYY += double(y) * y;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if ((dx == 0 && dy == 0) || (connectivity == Connectivity::Four && dx != 0 && dy != 0))
                            continue;
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= p.width || ny >= p.height || !p.at(nx, ny))
                            continue;
                        std::uint8_t& s = seen[std::size_t(ny) * p.width + nx];
                        if (!s) {
                            s = 1;
                            queue.emplace_back(nx, ny);
                        }
                    }
            }
            objects.push_back(o);
        }
    return objects;
}

Picture noise(int width, int height, double share, unsigned seed)
{
    Picture p{width, height, {}};
    std::mt19937 random(seed);
    std::bernoulli_distribution dark(share);
    for (int i = 0; i < width * height; ++i)
        p.dark.push_back(dark(random) ? 1 : 0);
    return p;
}

// A frame round the picture holding specks: every speck waits for the frame,
// which ends last, so the waiting objects go to the spill file.
Picture frameAroundSpecks(int width, int height)
{
    Picture p{width, height, std::vector<std::uint8_t>(std::size_t(width) * height, 0)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.dark[std::size_t(y) * width + x] =
                x == 0 || y == 0 || x == width - 1 || y == height - 1 || (x % 3 == 2 && y % 3 == 2);
    return p;
}

struct Case {
    std::string name;
    Picture picture;
    Connectivity connectivity;
    RowOrder order;
    std::size_t waitingInMemory;
};

std::vector<Case> cases()
{
    const std::size_t plenty = measure::LabellingOptions().waitingInMemory;
    return {
        {"noise 8 top-down", noise(61, 47, 0.45, 1), Connectivity::Eight, RowOrder::TopDown, plenty},
        {"noise 4 top-down", noise(61, 47, 0.55, 2), Connectivity::Four, RowOrder::TopDown, plenty},
        {"noise 8 bottom-up", noise(64, 33, 0.5, 3), Connectivity::Eight, RowOrder::BottomUp, plenty},
        {"noise 4 bottom-up spilled", noise(64, 33, 0.5, 4), Connectivity::Four, RowOrder::BottomUp, 3},
        {"frame top-down spilled", frameAroundSpecks(40, 31), Connectivity::Eight, RowOrder::TopDown, 5},
        {"frame bottom-up spilled", frameAroundSpecks(40, 31), Connectivity::Four, RowOrder::BottomUp, 5},
        {"one column", noise(1, 40, 0.6, 5), Connectivity::Eight, RowOrder::TopDown, plenty},
        {"one row", noise(50, 1, 0.6, 6), Connectivity::Four, RowOrder::BottomUp, plenty},
    };
}

TEST(BorderPixelsPart, CountsEachObjectsBorderPixelsAsAFloodFillDoes)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        measure::LabellingOptions options;
        options.connectivity = c.connectivity;
        options.order = c.order;
        options.waitingInMemory = c.waitingInMemory;
        std::vector<BorderObject> got;
        std::uint64_t ended = 0;
        BorderLabeller labeller(c.picture.width, c.picture.height, options,
                                [&](const BorderObject& o) { got.push_back(o); }, {});
        labeller.setEndedSink([&](const BorderObject&) { ++ended; });
        for (int i = 0; i < c.picture.height; ++i) {
            const int y = c.order == RowOrder::TopDown ? i : c.picture.height - 1 - i;
            labeller.addRow(c.picture.dark.data() + std::size_t(y) * c.picture.width, nullptr);
        }
        labeller.finish();
        EXPECT_EQ(labeller.failure(), "");
        if (c.waitingInMemory < 10)
            EXPECT_GT(labeller.spilledObjects(), 0u) << "the case should make objects wait in the file";
        const std::vector<Expected> want = floodFill(c.picture, c.connectivity);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(ended, want.size());
        std::uint64_t borderTotal = 0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE("object " + std::to_string(i + 1));
            EXPECT_EQ(got[i].number, i + 1);
            EXPECT_EQ(got[i].pixels, want[i].pixels);
            EXPECT_EQ(got[i].borderPixels, want[i].border);
            EXPECT_EQ(got[i].left, want[i].left);
            EXPECT_EQ(got[i].width, want[i].right - want[i].left + 1);
            EXPECT_EQ(got[i].borderPixels > 0, got[i].touchesEdge);
            borderTotal += want[i].border;
        }
        // The cases have objects on the border and off it.
        EXPECT_GT(borderTotal, 0u);
    }
}

// The labeller's own second-moments part, with and without the shape's
// parts, in both row orders and spilled: the sums a flood fill adds up.
TEST(MomentsPart, SumsEachObjectsSecondMomentsAsAFloodFillDoes)
{
    for (const Case& c : cases())
        for (const bool shape : {false, true}) {
            SCOPED_TRACE(c.name + (shape ? " with shape" : ""));
            measure::LabellingOptions options;
            options.connectivity = c.connectivity;
            options.order = c.order;
            options.waitingInMemory = c.waitingInMemory;
            options.measureShape = shape;
            options.secondMoments = true;
            std::vector<measure::LabelledObject> got;
            measure::ObjectLabeller labeller(c.picture.width, c.picture.height, options,
                                             [&](const measure::LabelledObject& o) { got.push_back(o); });
            for (int i = 0; i < c.picture.height; ++i) {
                const int y = c.order == RowOrder::TopDown ? i : c.picture.height - 1 - i;
                labeller.addRow(c.picture.dark.data() + std::size_t(y) * c.picture.width);
            }
            labeller.finish();
            EXPECT_EQ(labeller.failure(), "");
            const std::vector<Expected> want = floodFill(c.picture, c.connectivity);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i) {
                SCOPED_TRACE("object " + std::to_string(i + 1));
                EXPECT_TRUE(got[i].hasSecondMoments);
                EXPECT_EQ(got[i].sumXX, want[i].sumXX);
                EXPECT_EQ(got[i].sumXY, want[i].sumXY);
                EXPECT_EQ(got[i].sumYY, want[i].sumYY);
            }
        }
}

// The labeller's own class part (LabellingOptions::classes): each object's
// pixels of each class, the class number in each pixel's alpha byte, against
// the flood fill's members counted here; with shapes, as the batch program
// labels leaves, in every order and with objects waiting in the file.
TEST(ClassPixelsPart, CountsEachObjectsPixelsOfEachClassAsAFloodFillDoes)
{
    constexpr int kClasses = 5;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        std::vector<std::uint32_t> argb(c.picture.dark.size());
        for (std::uint32_t& pixel : argb)
            pixel = (std::uint32_t(random() % kClasses) << 24) | (random() & 0xFFFFFFu);
        measure::LabellingOptions options;
        options.connectivity = c.connectivity;
        options.order = c.order;
        options.waitingInMemory = c.waitingInMemory;
        options.measureShape = true;
        options.classes = kClasses;
        std::vector<measure::ClassedObject> got;
        measure::ObjectLabeller labeller(c.picture.width, c.picture.height, options, [&](const measure::LabelledObject& o) {
            got.push_back(static_cast<const measure::ClassedObject&>(o));
        });
        for (int i = 0; i < c.picture.height; ++i) {
            const int y = c.order == RowOrder::TopDown ? i : c.picture.height - 1 - i;
            const std::size_t at = std::size_t(y) * c.picture.width;
            labeller.addRow(c.picture.dark.data() + at, argb.data() + at);
        }
        labeller.finish();
        EXPECT_EQ(labeller.failure(), "");
        const std::vector<Expected> want = floodFill(c.picture, c.connectivity);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE("object " + std::to_string(i + 1));
            std::array<std::uint64_t, measure::ClassedObject::kCounters> counts{};
            for (const std::size_t member : want[i].members)
                ++counts[argb[member] >> 24];
            EXPECT_EQ(got[i].classPixels, counts);
            EXPECT_EQ(got[i].pixels, want[i].pixels);
        }
    }
}

// Without classes the labeller's objects are plain LabelledObjects, and the
// class part is not composed: it costs the heldBytesFor of the shapes alone.
TEST(ClassPixelsPart, IsThereOnlyWhenAsked)
{
    measure::LabellingOptions shapes;
    shapes.measureShape = true;
    measure::LabellingOptions classes = shapes;
    classes.classes = 3;
    EXPECT_LT(measure::ObjectLabeller::heldBytesFor(1000, shapes), measure::ObjectLabeller::heldBytesFor(1000, classes));
}

} // namespace
