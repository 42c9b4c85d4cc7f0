#pragma once

#include "pixel_view.h"
#include "reduced_views.h"

#include <cstddef>
#include <cstdint>

namespace main_window::view {

// The length of a side of `length` picture pixels shown at `scale` (a picture
// pixel is `scale` view pixels long): ceil(length x scale), at least 1, and
// never more than one pixel for a rounding error in the scale.
int scaledLength(int length, double scale);

// The level of reduced pictures drawScaled() reads at `scale`: the finest
// whose blocks a view pixel still covers whole; 0 for the picture itself
// (from a half of its size up).
int reducedLevelFor(double scale);

// Draws the part [left, left + width) x [top, top + height) of the picture
// shown at `scale` (in view pixels, (0, 0) at the picture's top-left) into
// `out`, `outStride` pixels a row, as opaque 0xFFRRGGBB.
//
// Larger than 1: each picture pixel is a sharp square, a view pixel shows the
// picture pixel under its centre.
//
// Smaller than 1: view pixel (x, y) covers the picture's area
// [x / scale, (x + 1) / scale) x [y / scale, (y + 1) / scale), cut off at the
// picture's edges, and shows its mean colour: every reduced block (of the
// finest level of `views` whose blocks are no larger than the covered area)
// counts with the share of its area that lies in the covered area. When the
// scale is 1 / 2^k that is the block's own value, the exact mean of the
// covered pixels rounded to whole numbers. At other scales a block that lies
// only partly inside counts as if its colour were spread evenly over it;
// beyond that, the result is within one unit of the area's true mean. Area
// means keep sums: a region that is 30 % green shows, on average, 30 % green.
//
// `views` must be built from `picture` when the scale is below 1 (levels it
// lacks are drawn from the finest one it has). Parts outside the picture's
// scaled size are not drawn.
void drawScaled(const PixelView& picture, const ReducedViews& views, double scale, int left, int top,
                int width, int height, std::uint32_t* out, std::ptrdiff_t outStride);

} // namespace main_window::view
