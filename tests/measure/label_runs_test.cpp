// The labeller's runs written down (LabelRunsLog) and read back once the
// objects are numbered, against a flood fill: the label picture it gives,
// and the outlines traced from it, whose areas are the objects' pixels and
// whose outer ring holds the pixels and the holes.

#include "flood_fill_objects.h"

#include "measure/label_runs.h"
#include "measure/object_outline.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>

namespace {

using measure::Connectivity;
using measure::RowOrder;
using object_reference::Mask;

// One random picture and the labeller settings it is run with: width, height and density give the
// mask, and minPixels is the floor below which an object's number is 0.
struct Case {
    const char* name;
    int width, height;
    double density;
    Connectivity connectivity;
    RowOrder order;
    std::uint64_t minPixels;
    std::size_t waitingInMemory; // small: the objects wait in the spill file
};

// The numbers each pixel should get: the flood fill's kept objects painted
// from their first pixels.
std::vector<std::uint64_t> expectedLabels(const Mask& m, Connectivity c, std::uint64_t minPixels)
{
    // Every pixel starts at 0, so light pixels, and pixels of objects under the floor, compare as
    // 0.
    std::vector<std::uint64_t> labels(m.dark.size(), 0);
    std::uint64_t number = 0;
    // The flood fill is asked with no floor so every object comes back in reading order of its
    // first pixel, and the floor is applied here: objects of 5, 2 and 4 pixels with a floor of 3
    // paint 1, 0 and 2.
    for (const auto& o : object_reference::floodFillObjects(m, c, 0)) {
        const std::uint64_t paint = o.pixels >= minPixels ? ++number : 0;
        // A fresh visited map for each object, because the painted label can be 0 and so cannot
        // mark a pixel as done.
        std::vector<char> seen(m.dark.size(), 0);
        std::deque<std::pair<int, int>> todo{{int(o.firstX), int(o.firstY)}};
        seen[std::size_t(o.firstY) * m.width + o.firstX] = 1;
        while (!todo.empty()) {
            auto [x, y] = todo.front();
            todo.pop_front();
            labels[std::size_t(y) * m.width + x] = paint;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // Four-connectivity skips the four diagonal steps, matching the neighbours the
                    // flood fill used.
                    if ((dx == 0 && dy == 0) || (c == Connectivity::Four && dx != 0 && dy != 0))
                        continue;
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= m.width || ny >= m.height || !m.at(nx, ny))
                        continue;
                    char& s = seen[std::size_t(ny) * m.width + nx];
                    if (!s) {
                        s = 1;
                        todo.emplace_back(nx, ny);
                    }
                }
        }
    }
    return labels;
}

class LabelRunsTest : public ::testing::TestWithParam<Case> {};

TEST_P(LabelRunsTest, ReplayGivesTheFloodFillsLabelsAndOutlinesTheirAreas)
{
    const Case& c = GetParam();
    // A fixed seed gives each case the same picture on every run.
    std::mt19937 random(7);
    std::bernoulli_distribution dark(c.density);
    Mask m{c.width, c.height, std::vector<std::uint8_t>(std::size_t(c.width) * c.height)};
    for (auto& d : m.dark)
        d = dark(random) ? 1 : 0;

    measure::LabelRunsLog log;
    measure::LabellingOptions options;
    options.connectivity = c.connectivity;
    options.order = c.order;
    options.minPixels = c.minPixels;
    options.waitingInMemory = c.waitingInMemory;
    options.runs = &log;
    std::vector<measure::LabelledObject> kept;
    // Each object the callback gets has its number handed to the log under its runsId, which
    // replay needs to number the runs; kept collects those objects.
    measure::ObjectLabeller labeller(c.width, c.height, options, [&](const measure::LabelledObject& o) {
        log.numbered(o.runsId, o.number);
        kept.push_back(o);
    });
    for (int r = 0; r < c.height; ++r) {
        // Bottom-up order feeds the last row first: r = 0 reads row height - 1.
        const int y = c.order == RowOrder::TopDown ? r : c.height - 1 - r;
        labeller.addRow(m.dark.data() + std::size_t(y) * c.width);
    }
    labeller.finish();
    // Stops the test before replay if the labeller reported a failure.
    ASSERT_TRUE(labeller.failure().empty());

    // 99999 marks pixels no replayed row has written, so a missing row shows up in the label
    // comparison.
    std::vector<std::uint64_t> labels(m.dark.size(), 99999);
    std::map<std::uint64_t, measure::ObjectOutline> outlines;
    std::int64_t expectedRow = 0;
    ASSERT_TRUE(log.replay([&](std::int64_t row, const std::vector<measure::NumberedRun>& runs) {
        // Rows must come back from 0 downward whatever order they were fed in.
        EXPECT_EQ(row, expectedRow++);
        // The row is cleared first so gaps between runs read as light; runs cover start up to, not
        // including, end.
        std::fill(labels.begin() + row * c.width, labels.begin() + (row + 1) * c.width, 0);
        for (const auto& run : runs) {
            std::fill(labels.begin() + row * c.width + run.start, labels.begin() + row * c.width + run.end, run.number);
            // Runs numbered 0 belong to objects under the floor: they paint 0 and get no outline.
            if (run.number)
                outlines[run.number].addRun(row, run.start, run.end);
        }
        return true;
    }));
    EXPECT_EQ(expectedRow, c.height);
    EXPECT_EQ(labels, expectedLabels(m, c.connectivity, c.minPixels));

    ASSERT_EQ(outlines.size(), kept.size());
    for (const auto& o : kept) {
        const measure::ObjectOutline& outline = outlines[o.number];
        std::int64_t twice = 0;
        // Outer rings have positive doubled area and holes negative, so the sum is twice the
        // pixels: a 3 x 3 square with its centre light gives 18 - 2 = 16.
        for (const auto& polygon : outline.polygons()) {
            EXPECT_GT(measure::twiceArea(polygon.outer), 0);
            twice += measure::twiceArea(polygon.outer);
            for (const auto& hole : polygon.holes) {
                EXPECT_LT(measure::twiceArea(hole), 0);
                twice += measure::twiceArea(hole);
            }
        }
        EXPECT_EQ(twice, 2 * std::int64_t(o.pixels)) << "object " << o.number;
        // The outer ring alone encloses the object's pixels and its holes' pixels together.
        EXPECT_EQ(measure::twiceArea(outline.outerRing(c.connectivity)), 2 * std::int64_t(o.pixels + o.holePixels))
            << "object " << o.number;
    }
}

// The spilled cases keep only 4 objects waiting in memory so the rest go to the spill file;
// one_column tests a width of 1.
INSTANTIATE_TEST_SUITE_P(
    Pictures, LabelRunsTest,
    ::testing::Values(Case{"dense_eight_top_down", 97, 83, 0.55, Connectivity::Eight, RowOrder::TopDown, 0, 32768},
                      Case{"dense_four_bottom_up", 97, 83, 0.55, Connectivity::Four, RowOrder::BottomUp, 0, 32768},
                      Case{"sparse_floor_spilled", 140, 120, 0.3, Connectivity::Eight, RowOrder::TopDown, 3, 4},
                      Case{"sparse_four_bottom_up_spilled", 140, 120, 0.35, Connectivity::Four, RowOrder::BottomUp,
                           2, 4},
                      Case{"one_column", 1, 60, 0.5, Connectivity::Eight, RowOrder::TopDown, 0, 32768}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
