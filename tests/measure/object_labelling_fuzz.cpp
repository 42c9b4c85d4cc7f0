// libFuzzer target for the object labelling. The bytes make a mask: the first
// chooses the connectivity, the row order, the size floor and how many
// finished objects wait in memory (a small share sends nearly every one
// through the temporary file), the second the width (1 to 64) and whether
// the shape is measured, the rest the dark flags, one bit a pixel, row by
// row. Every field of every object reported, in order, must equal what a
// plain flood fill over the whole mask finds (the shape too: the perimeter
// within 1e-12 of scikit-image's table, the rest exactly), and the
// labeller's held bytes must stay within what the memory budget counts for
// the width.
#include "measure/object_labelling.h"
#include "tests/measure/flood_fill_objects.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t settings = data[0];
    const int width = 1 + data[1] % 64;
    const bool shape = (data[1] & 64) != 0;
    data += 2;
    size -= 2;
    const int height = int(std::min<std::size_t>(size * 8 / std::size_t(width), 4096));
    object_reference::Mask mask{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height))};
    for (std::size_t i = 0; i < mask.dark.size(); ++i)
        mask.dark[i] = (data[i / 8] >> (i % 8)) & 1;

    measure::LabellingOptions options;
    options.connectivity = settings & 1 ? measure::Connectivity::Four : measure::Connectivity::Eight;
    options.order = settings & 2 ? measure::RowOrder::BottomUp : measure::RowOrder::TopDown;
    options.minPixels = (settings >> 2) & 3;
    options.waitingInMemory = settings & 16 ? 1 + (settings >> 5) : measure::LabellingOptions().waitingInMemory;
    options.measureShape = shape;

    std::vector<measure::LabelledObject> got;
    measure::ObjectLabeller labeller(width, height, options, [&](const measure::LabelledObject& o) { got.push_back(o); },
                                     [&](const measure::LabelledObject& o) { got.push_back(o); });
    std::vector<std::uint32_t> colours(static_cast<std::size_t>(width));
    for (int i = 0; i < height; ++i) {
        const int y = options.order == measure::RowOrder::TopDown ? i : height - 1 - i;
        for (int x = 0; x < width; ++x)
            colours[std::size_t(x)] = object_reference::colourAt(x, y);
        labeller.addRow(mask.dark.data() + std::size_t(y) * std::size_t(width), colours.data());
    }
    labeller.finish();
    require(labeller.failure().empty());
    require(labeller.peakStateBytes() <= measure::ObjectLabeller::heldBytesFor(width, options));

    std::vector<double> perimeters;
    const std::vector<measure::LabelledObject> want =
        object_reference::floodFillObjects(mask, options.connectivity, options.minPixels, &perimeters);
    require(got.size() == want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const measure::LabelledObject& a = got[i];
        const measure::LabelledObject& b = want[i];
        require(a.number == b.number && a.pixels == b.pixels && a.left == b.left && a.top == b.top
                && a.width == b.width && a.height == b.height && a.sumX == b.sumX && a.sumY == b.sumY
                && a.touchesEdge == b.touchesEdge && a.holePixels == b.holePixels && a.firstX == b.firstX
                && a.firstY == b.firstY);
        if (!shape) {
            require(a.shape == measure::ObjectShape{});
            continue;
        }
        require(std::fabs(measure::perimeterPx(a.shape) - perimeters[i]) <= 1e-12 * perimeters[i]);
        require(a.shape.holes == b.shape.holes && a.shape.hullTwiceArea == b.shape.hullTwiceArea
                && a.shape.feretSquared == b.shape.feretSquared && a.shape.sumR == b.shape.sumR
                && a.shape.sumG == b.shape.sumG && a.shape.sumB == b.shape.sumB);
    }
    return 0;
}
