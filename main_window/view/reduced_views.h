#pragma once

#include "pixel_view.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace main_window::view {

// One way of halving whole 2x2 blocks of two picture rows into the first
// level: `blocks` blocks from `top` and `bottom`, means to `out` and sums to
// `sums` (blue, green, red and alpha in 16 bits each, from the lowest).
// Returns `blocks`.
struct HalvingLoop {
    using Blocks = int (*)(const std::uint32_t* top, const std::uint32_t* bottom, int blocks, std::uint32_t* out,
                           std::uint64_t* sums);
    const char* name;
    Blocks blocks;
};

// The loops this processor runs, plainest first; all give the same levels.
std::vector<HalvingLoop> runnableHalvingLoops();

// The picture halved again and again, down to a single pixel, for drawing it
// smaller than its own size.
//
// Level k (1 .. levelCount()) is ceil(W / 2^k) x ceil(H / 2^k) pixels. Its
// pixel (x, y) stands for the picture's pixels in the block
// [x 2^k, (x + 1) 2^k) x [y 2^k, (y + 1) 2^k), cut off at the picture's right
// and bottom edges, and holds their exact mean, each of red, green and blue
// rounded to the nearest whole number (halves up); alpha is 255. The sums are
// carried exactly from one level to the next, so no rounding adds up over
// the levels and a block cut off by an edge is the mean of the pixels it
// really has, not of copies.
//
// Memory: about a third of the picture's own (4 bytes a pixel at every
// level), plus a few rows while building. Building again for a picture of
// the same size (after marking it) reuses the levels' memory.
class ReducedViews {
public:
    // Replaces every level with those of `picture` (its alpha is ignored).
    // A picture of one pixel or none has no levels.
    void build(const PixelView& picture);
    // The same with a given loop (tests and benchmarks compare them).
    void build(const PixelView& picture, const HalvingLoop& loop);
    void clear();

    int levelCount() const { return static_cast<int>(m_levels.size()); }
    // Level k, 1 <= k <= levelCount(); valid until the next build() or clear().
    PixelView level(int k) const;
    // The memory the levels hold, in bytes.
    std::size_t byteSize() const;

private:
    struct Level {
        int width = 0;
        int height = 0;
        std::unique_ptr<std::uint32_t[]> pixels; // every one written by build()
    };
    std::vector<Level> m_levels;
};

} // namespace main_window::view
