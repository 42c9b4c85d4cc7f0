#pragma once

#include "packed_color.h"

#include <cstddef>
#include <cstdint>

namespace measure {

// The pixel-access interface of the measurement: rows of 32-bit 0xAARRGGBB
// pixels in memory that the caller owns (a QImage in RGB32, or a plain
// buffer). The scan reads and writes them in place; nothing is copied.
struct PixelRows {
    std::uint32_t* first = nullptr; // top-left pixel
    std::ptrdiff_t stride = 0;      // distance between rows, in pixels; negative for a bottom-up
                                    // buffer; at least the width for rows that do not overlap
    int width = 0;
    int height = 0;

    std::uint32_t* row(int y) const { return first + stride * y; }
    PackedColor read(int x, int y) const { return packedFromArgb(row(y)[x]); }
    void write(int x, int y, PackedColor color) const { row(y)[x] = argbFromPacked(color); }
};

} // namespace measure
