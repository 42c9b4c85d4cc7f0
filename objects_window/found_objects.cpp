#include "found_objects.h"

#include "measure/object_labelling.h"

#include <algorithm>

namespace objects_window {

std::optional<FoundObjects> findObjects(const PixelFlags& dark, bool eightConnected,
                                        const std::vector<std::uint32_t>* colours, std::atomic<int>* rowsDone,
                                        const std::atomic<bool>* cancelled)
{
    FoundObjects found;
    found.eightConnected = eightConnected;
    if (dark.isEmpty())
        return found;
    // No floor here: the window applies it afterwards, as the core does, so
    // a new floor needs no labelling.
    measure::LabellingOptions options;
    options.connectivity = eightConnected ? measure::Connectivity::Eight : measure::Connectivity::Four;
    options.measureShape = true;
    const bool withColours =
        colours && colours->size() == std::size_t(dark.width()) * std::size_t(dark.height());
    measure::ObjectLabeller labeller(dark.width(), dark.height(), options, [&found](const measure::LabelledObject& object) {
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
        found.objects.push_back(kept);
    });
    std::vector<std::uint8_t> row(std::size_t(dark.width()));
    for (int y = 0; y < dark.height(); ++y) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return std::nullopt;
        dark.expandRow(y, row.data());
        if (withColours)
            labeller.addRow(row.data(), colours->data() + std::size_t(y) * std::size_t(dark.width()));
        else
            labeller.addRow(row.data());
        if (rowsDone)
            rowsDone->store(y + 1, std::memory_order_relaxed);
    }
    labeller.finish();
    return found;
}

std::uint64_t smallestKept(const SizeFloor& floor, float slope)
{
    return floor.unit == SizeFloor::Unit::Pixels ? floor.pixels : measure::minPixelsForArea(slope, floor.area);
}

std::optional<std::size_t> objectStartingAt(const FoundObjects& found, PixelPlace first)
{
    const auto& objects = found.objects;
    const auto at = std::lower_bound(objects.begin(), objects.end(), first, [](const FoundObject& object, PixelPlace place) {
        return object.firstY < place.y || (object.firstY == place.y && object.firstX < place.x);
    });
    if (at == objects.end() || at->firstX != first.x || at->firstY != first.y)
        return std::nullopt;
    return std::size_t(at - objects.begin());
}

} // namespace objects_window
