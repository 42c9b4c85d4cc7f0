/*
 * Names the reference shapes and reads those names back, decides whether a region's bounding box
 * and pixel count fit a chosen shape within 5 %, and sets the smallest reference size allowed for
 * the pixels measured. It also turns a reference's known area into mm² per pixel and holds two
 * small statistics helpers.
 */
#include "reference_scale.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace measure {

std::string_view referenceShapeName(ReferenceShape shape)
{
    switch (shape) {
    case ReferenceShape::Square: return "square";
    case ReferenceShape::Disc: return "disc";
    case ReferenceShape::Rectangle: return "rectangle";
    case ReferenceShape::Any: break;
    }
    return "any";
}

std::optional<ReferenceShape> referenceShapeFromName(std::string_view name)
{
    // Each candidate's name comes from referenceShapeName, so the two functions always agree; an
    // unknown name gives nothing.
    for (const ReferenceShape shape : {ReferenceShape::Any, ReferenceShape::Square, ReferenceShape::Disc, ReferenceShape::Rectangle}) {
        if (name == referenceShapeName(shape))
            return shape;
    }
    return std::nullopt;
}

bool hasReferenceShape(ReferenceShape shape, std::uint64_t pixels, std::int64_t width, std::int64_t height,
                       double aspect)
{
    if (shape == ReferenceShape::Any)
        return true;
    if (width <= 0 || height <= 0)
        return false;
    if (shape == ReferenceShape::Rectangle) {
        const double longer = double(std::max(width, height));
        const double shorter = double(std::min(width, height));
        const std::uint64_t box = std::uint64_t(width) * std::uint64_t(height);
        // The long-to-short ratio must lie within 5 % of `aspect` either way, and the region must
        // fill 95 % of its box. For example, a 100 x 50 box with aspect 2 gives 10000 <= 10500 and
        // 10500 >= 10000, so it passes.
        return 100 * longer <= 105 * aspect * shorter && 105 * longer >= 100 * aspect * shorter
               && 100 * pixels >= 95 * box;
    }
    // Whole numbers: 100 × longer <= 105 × shorter, no rounding at the 5 %.
    const std::uint64_t longer = std::uint64_t(std::max(width, height));
    const std::uint64_t shorter = std::uint64_t(std::min(width, height));
    if (100 * longer > 105 * shorter)
        return false;
    const std::uint64_t box = std::uint64_t(width) * std::uint64_t(height);
    if (shape == ReferenceShape::Square)
        return 100 * pixels >= 95 * box;
    // For a disc, the pixel count must lie within 5 % of the inscribed ellipse π w h / 4. For
    // example, a 20 x 20 box gives 314.16, so 299 to 329 pixels pass.
    const double ellipse = std::numbers::pi * double(width) * double(height) / 4.0;
    return std::abs(double(pixels) - ellipse) <= 0.05 * ellipse;
}

std::uint64_t referenceMinPixels(std::uint64_t pixelsMeasured)
{
    // This is division rounded up: any remainder adds one pixel to the share.
    const std::uint64_t share = pixelsMeasured / kReferenceMinShareDivisor
                                + (pixelsMeasured % kReferenceMinShareDivisor != 0 ? 1 : 0);
    return std::max(kReferenceMinPixels, share);
}

std::optional<double> referenceMm2PerPixel(double areaMm2, std::uint64_t pixels)
{
    if (pixels == 0)
        return std::nullopt;
    return areaMm2 / double(pixels);
}

double relativeDifference(double a, double b) { return std::abs(a / b - 1.0); }

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const std::size_t middle = values.size() / 2;
    // nth_element leaves only values no larger than the upper middle before it. For an even count,
    // the lower middle is therefore their maximum. For example, {4, 1, 3, 2} gives (2 + 3) / 2 =
    // 2.5.
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1)
        return upper;
    const double lower = *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(middle));
    return (lower + upper) / 2.0;
}

} // namespace measure
