#pragma once

#include "pixel_rows.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace measure {

// A rectangle of a picture, in pixels from its top-left corner: what is
// measured when only part of a picture should count (leaving out a ruler or
// a label on the same scan).
struct Region {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    std::int64_t right() const { return left + width; }   // one past the last column
    std::int64_t bottom() const { return top + height; }  // one past the last row
    bool operator==(const Region&) const = default;
};

// "LEFT,TOP,WIDTH,HEIGHT": four whole decimal numbers, left and top 0 or
// more, width and height 1 or more, each below 2^31, no spaces. Nothing for
// any other text.
std::optional<Region> parseRegion(std::string_view text);

// The same four numbers written back, "10,20,300,400".
std::string regionText(const Region& region);

// Whether the region lies wholly inside a picture of this size.
bool isInside(const Region& region, std::int64_t pictureWidth, std::int64_t pictureHeight);

// The rows of `rows` that the region covers, as a view into the same memory.
// The region must lie inside (isInside); the caller checks.
PixelRows rowsInside(const PixelRows& rows, const Region& region);

} // namespace measure
