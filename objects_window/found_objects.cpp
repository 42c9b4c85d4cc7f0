/*
 * Labels the dark pixels of a picture into objects and converts their pixel counts into areas and
 * lengths. findObjects feeds the mask row by row to a LesionLabeller when a lesion mask of the
 * same size is given, or to an ObjectLabeller otherwise, and copies each reported object into
 * FoundObjects in the order it arrives. Progress and cancellation are checked once per row.
 * AreaScale takes its scale from mm2PerPixel, a per-object correction map or the slope.
 * smallestKept turns a size floor into pixels, and objectStartingAt finds an object by its first
 * pixel with a binary search.
 */
#include "found_objects.h"

#include "measure/lesion_labelling.h"
#include "measure/object_labelling.h"

#include <algorithm>
#include <cmath>

namespace objects_window {

std::optional<FoundObjects> findObjects(const PixelFlags& dark, bool eightConnected,
                                        const std::vector<std::uint32_t>* colours, std::atomic<int>* rowsDone,
                                        const std::atomic<bool>* cancelled, const PixelFlags* lesions)
{
    FoundObjects found;
    found.eightConnected = eightConnected;
    // A lesion mask of another size is dropped and labelling goes on as if none were given.
    if (lesions && (lesions->width() != dark.width() || lesions->height() != dark.height()))
        lesions = nullptr;
    found.withLesions = lesions != nullptr;
    // An empty mask gives an empty result, not nothing; nothing is returned only after a cancel.
    if (dark.isEmpty())
        return found;
    // Colours count only when there is exactly one per pixel; otherwise rows are added without
    // them.
    const bool withColours =
        colours && colours->size() == std::size_t(dark.width()) * std::size_t(dark.height());
    const auto keep = [&found](const measure::LabelledObject& object) {
        FoundObject kept;
        kept.pixels = object.pixels;
        kept.holePixels = object.holePixels;
        kept.left = int(object.left);
        kept.top = int(object.top);
        kept.width = int(object.width);
        kept.height = int(object.height);
        kept.centroidX = object.centroidX();
        kept.centroidY = object.centroidY();
        kept.firstX = int(object.firstX);
        kept.firstY = int(object.firstY);
        kept.touchesEdge = object.touchesEdge;
        kept.shape = object.shape;
        kept.moments = measure::objectMoments(object);
        found.objects.push_back(kept);
    };
    // No floor here: the window applies it afterwards, as the core does, so
    // a new floor needs no labelling.
    const measure::Connectivity connectivity = eightConnected ? measure::Connectivity::Eight : measure::Connectivity::Four;
    std::vector<std::uint8_t> row(std::size_t(dark.width()));
    std::vector<std::uint8_t> lesionRow(lesions ? std::size_t(dark.width()) : 0);
    const auto coloursOf = [&](int y) {
        return withColours ? colours->data() + std::size_t(y) * std::size_t(dark.width()) : nullptr;
    };
    // Generic over the labeller, so both kinds share the row loop; add picks the addRow overload
    // with or without colours.
    const auto feed = [&](auto& labeller, auto add) {
        for (int y = 0; y < dark.height(); ++y) {
            // A cancel returns before finish(), so a half-labelled result is never returned.
            if (cancelled && cancelled->load(std::memory_order_relaxed))
                return false;
            dark.expandRow(y, row.data());
            if (lesions)
                lesions->expandRow(y, lesionRow.data());
            add(labeller, coloursOf(y));
            if (rowsDone)
                rowsDone->store(y + 1, std::memory_order_relaxed);
        }
        labeller.finish();
        return true;
    };
    if (lesions) {
        measure::LesionOptions options;
        options.connectivity = connectivity;
        options.measureShape = true;
        options.secondMoments = true;
        measure::LesionLabeller labeller(dark.width(), dark.height(), options,
                                         [&](const measure::LabelledObject& leaf, const measure::LeafLesions& tally) {
                                             keep(leaf);
                                             // keep() has just appended this leaf, so back() is
                                             // it.
                                             found.objects.back().lesionPixels = tally.lesionPixels;
                                             found.objects.back().lesions = tally.lesions;
                                         });
        const bool done = feed(labeller, [&](measure::LesionLabeller& l, const std::uint32_t* argb) {
            if (argb)
                l.addRow(row.data(), lesionRow.data(), argb);
            else
                l.addRow(row.data(), lesionRow.data());
        });
        if (!done)
            return std::nullopt;
        return found;
    }
    measure::LabellingOptions options;
    options.connectivity = connectivity;
    options.measureShape = true;
    options.secondMoments = true;
    measure::ObjectLabeller labeller(dark.width(), dark.height(), options, keep);
    const bool done = feed(labeller, [&](measure::ObjectLabeller& l, const std::uint32_t* argb) {
        if (argb)
            l.addRow(row.data(), argb);
        else
            l.addRow(row.data());
    });
    if (!done)
        return std::nullopt;
    return found;
}

measure::CalibratedArea AreaScale::area(std::uint64_t pixels) const
{
    // A fixed scale wins; otherwise the slope with a zero intercept.
    return mm2PerPixel ? measure::scaledArea(*mm2PerPixel, pixels) : measure::calibratedArea(slope, 0.0f, pixels);
}

double AreaScale::lengthPerPixel() const
{
    const double perPixel = mm2PerPixel ? *mm2PerPixel : double(slope);
    // The side of one pixel is the square root of its area: 0.0004 mm² per pixel gives 0.02 mm; a
    // non-positive scale gives 0.
    return perPixel > 0.0 ? std::sqrt(perPixel) : 0.0;
}

std::optional<double> AreaScale::mm2PerPixelOf(const FoundObject& object) const
{
    // As skotula-measure's objects file under a correction.
    if (map && object.pixels > 0)
        return measure::correctedArea(*map, object.moments) / double(object.pixels);
    return mm2PerPixel;
}

measure::CalibratedArea AreaScale::area(const FoundObject& object, std::uint64_t pixels) const
{
    const std::optional<double> perPixel = mm2PerPixelOf(object);
    return perPixel ? measure::scaledArea(*perPixel, pixels) : measure::calibratedArea(slope, 0.0f, pixels);
}

double AreaScale::lengthPerPixel(const FoundObject& object) const
{
    // Falls back to the slope when there is neither a map nor a fixed scale.
    const double perPixel = mm2PerPixelOf(object).value_or(double(slope));
    return perPixel > 0.0 ? std::sqrt(perPixel) : 0.0;
}

void moveMoments(measure::PixelMoments& moments, int dx, int dy)
{
    const double n = moments.count, x = double(dx), y = double(dy);
    if (moments.hasSecond) {
        // Σ(x+dx)² = sumXX + 2·dx·sumX + n·dx², so the second sums must be updated while sumX and
        // sumY still hold their old values.
        moments.sumXX += 2 * x * moments.sumX + n * x * x;
        moments.sumXY += y * moments.sumX + x * moments.sumY + n * x * y;
        moments.sumYY += 2 * y * moments.sumY + n * y * y;
    }
    moments.sumX += n * x;
    moments.sumY += n * y;
}

std::uint64_t smallestKept(const SizeFloor& floor, const AreaScale& scale)
{
    if (floor.unit == SizeFloor::Unit::Pixels)
        return floor.pixels;
    // An area floor becomes the fewest pixels whose area reaches it, under the same scale the
    // window uses.
    return scale.mm2PerPixel ? measure::minPixelsForScaledArea(*scale.mm2PerPixel, floor.area)
                             : measure::minPixelsForArea(scale.slope, floor.area);
}

std::optional<std::size_t> objectStartingAt(const FoundObjects& found, PixelPlace first)
{
    const auto& objects = found.objects;
    // The binary search requires objects ordered by firstY, then firstX; an object starting
    // elsewhere gives nothing.
    const auto at = std::lower_bound(objects.begin(), objects.end(), first, [](const FoundObject& object, PixelPlace place) {
        return object.firstY < place.y || (object.firstY == place.y && object.firstX < place.x);
    });
    if (at == objects.end() || at->firstX != first.x || at->firstY != first.y)
        return std::nullopt;
    return std::size_t(at - objects.begin());
}

} // namespace objects_window
