#pragma once

#include "dark_rule.h"
#include "pixel_rows.h"

#include <cstdint>
#include <functional>

namespace measure {

struct DarkCounts {
    std::uint64_t dark = 0;
    std::uint64_t light = 0;
};

// Called with the column the scan has reached, 0 .. width - 1, never going
// backwards, the last call with width - 1. Called per band of columns, never
// per pixel.
using ColumnProgress = std::function<void(int column)>;

// Classifies every pixel: dark iff its PackedColor < limitColor (strictly).
// Dark pixels are overwritten with kMarkGreen in place, light ones are left
// as they are (alpha included); both kinds counted. A NaN limit darkens
// nothing, +infinity everything. A surface without pixels (no memory, a width
// or height of 0) is not scanned and reports no progress.
DarkCounts markDarkPixels(const PixelRows& surface, double limitColor,
                          const ColumnProgress& progress = {});

// The same by any rule: dark iff isDark(test, pixel).
DarkCounts markDarkPixels(const PixelRows& surface, const DarkTest& test, const ColumnProgress& progress = {});

// Counts as markDarkPixels does, changing nothing: what a calculation would
// find.
DarkCounts countDarkPixels(const PixelRows& surface, const DarkTest& test);

} // namespace measure
