#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace measure {

// The shape a reference of known area is expected to have in every picture.
// A rectangle's two sides are given apart from the shape (see
// hasReferenceShape's aspect).
enum class ReferenceShape { Any, Square, Disc, Rectangle };

// "any", "square", "disc" or "rectangle"; and back (exact, lower case), nothing for any other text.
std::string_view referenceShapeName(ReferenceShape shape);
std::optional<ReferenceShape> referenceShapeFromName(std::string_view name);

// Whether an object of `pixels` pixels in a bounding box of width x height
// has the shape. A square: the box within 5 % of square (its longer side at
// most 1.05 times the shorter) and the pixels at least 95 % of the box. A
// disc: the box likewise and the pixels within 5 % of π·w·h/4, the area of
// the ellipse the box holds. A rectangle whose longer side is `aspect`
// (>= 1) times its shorter: the box's longer side within 5 % of `aspect`
// times its shorter, either way round, and the pixels at least 95 % of the
// box. Any: always.
bool hasReferenceShape(ReferenceShape shape, std::uint64_t pixels, std::int64_t width, std::int64_t height,
                       double aspect = 1.0);

// The fewest pixels an object must have to be taken as the reference, when
// no floor is given: 100 pixels and 0.02 % of the pixels measured (the
// picture or its region), whichever is more. A 10 mm square scanned at 300
// dpi (13,950 pixels, 0.16 % of a 3600 x 2400 scan) passes; a speck of dust
// or a hair does not, and below this size a shape cannot be told either.
inline constexpr std::uint64_t kReferenceMinPixels = 100;
inline constexpr std::uint64_t kReferenceMinShareDivisor = 5000; // 1 / 5000 = 0.02 %
std::uint64_t referenceMinPixels(std::uint64_t pixelsMeasured);

// The slope a reference gives: its known area over its pixels, one double
// division (nothing for no pixels).
std::optional<double> referenceMm2PerPixel(double areaMm2, std::uint64_t pixels);

// |a / b - 1|, how far a is from b as a fraction of b (b > 0).
double relativeDifference(double a, double b);

// The median of the values (the mean of the two middle ones for an even
// count); 0 for none.
double median(std::vector<double> values);

} // namespace measure
