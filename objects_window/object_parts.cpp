/*
 * Splits each low-solidity object of a found-objects list into parts and measures every part as if
 * it were a picture of its own. For each candidate it floods the object's pixels from its first
 * pixel into a mask of its box, and measure::splitTouching labels that mask. Each labelled part,
 * with its lesions and colours, goes through findObjects, and its positions, centroid and moments
 * are moved back to picture coordinates. All pieces, whole or split, are then stable-sorted into
 * reading order of their first pixels and tagged with their parent's 1-based position in the
 * input.
 */
#include "object_parts.h"

#include "measure/object_shape.h"
#include "measure/object_split.h"

#include <algorithm>
#include <numeric>

namespace objects_window {

namespace {

bool isCandidate(const FoundObject& object, const SplitOptions& options)
{
    // An object of one or two rows or columns has nothing to split.
    return object.width > 2 && object.height > 2 && measure::solidity(object.shape, object.pixels) < options.solidity;
}

} // namespace

std::optional<FoundObjects> splitFoundObjects(const PixelFlags& dark, const FoundObjects& found,
                                              const SplitOptions& options,
                                              const std::vector<std::uint32_t>* colours, const PixelFlags* lesions,
                                              const std::atomic<bool>* cancelled)
{
    // Colours count only when they cover every pixel of `dark`; otherwise parts are measured
    // without them.
    const bool withColours =
        colours && colours->size() == std::size_t(dark.width()) * std::size_t(dark.height());
    // Lesion flags of another size than `dark` are ignored, so no part gets lesions.
    if (lesions && (lesions->width() != dark.width() || lesions->height() != dark.height()))
        lesions = nullptr;
    struct Piece {
        FoundObject object;
        std::uint64_t parent = 0;
    };
    std::vector<Piece> pieces;
    pieces.reserve(found.objects.size());
    // Kept across candidates rather than cleared, and made only when some object is a candidate,
    // so a picture with none allocates no picture-sized flags.
    PixelFlags visited; // made on the first candidate
    const measure::Connectivity connectivity =
        found.eightConnected ? measure::Connectivity::Eight : measure::Connectivity::Four;
    for (std::size_t i = 0; i < found.objects.size(); ++i) {
        const FoundObject& object = found.objects[i];
        // Set for unsplit objects too, so every returned object has a parent.
        const std::uint64_t parent = std::uint64_t(i) + 1;
        if (!isCandidate(object, options)) {
            pieces.push_back({object, parent});
            continue;
        }
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return std::nullopt;
        if (visited.isEmpty())
            visited = PixelFlags(dark.width(), dark.height());
        // The object's own pixels in its box: another object may reach into it.
        const int w = object.width;
        const int h = object.height;
        std::vector<std::uint8_t> mask(std::size_t(w) * std::size_t(h), 0);
        visitConnected(dark, object.firstX, object.firstY, found.eightConnected, visited,
                       [&](int y, int left, int right) {
                           // Spans are inclusive picture columns; with object.left 10 and
                           // object.top 4, a span 12..14 on row 5 fills mask entries w+2 to w+4.
                           std::fill(mask.begin() + std::ptrdiff_t(y - object.top) * w + (left - object.left),
                                     mask.begin() + std::ptrdiff_t(y - object.top) * w + (right - object.left) + 1,
                                     std::uint8_t(1));
                       });
        std::vector<std::uint32_t> labels;
        const std::uint32_t parts = measure::splitTouching(mask.data(), w, h, connectivity, options.depthPx, labels);
        // With one part or none the object is kept exactly as found, without remeasuring.
        if (parts <= 1) {
            pieces.push_back({object, parent});
            continue;
        }
        for (std::uint32_t part = 1; part <= parts; ++part) {
            PixelFlags partFlags(w, h);
            PixelFlags partLesions;
            if (lesions)
                partLesions = PixelFlags(w, h);
            std::vector<std::uint32_t> partColours;
            if (withColours)
                partColours.assign(std::size_t(w) * std::size_t(h), 0u);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const std::size_t at = std::size_t(y) * std::size_t(w) + std::size_t(x);
                    if (labels[at] != part)
                        continue;
                    partFlags.set(x, y);
                    if (lesions && lesions->at(object.left + x, object.top + y))
                        partLesions.set(x, y);
                    if (withColours)
                        partColours[at] = (*colours)[std::size_t(object.top + y) * std::size_t(dark.width())
                                                     + std::size_t(object.left + x)];
                }
            // A nullopt here comes only from cancellation, and the whole split then gives nothing.
            std::optional<FoundObjects> measured =
                findObjects(partFlags, found.eightConnected, withColours ? &partColours : nullptr, nullptr,
                            cancelled, lesions ? &partLesions : nullptr);
            if (!measured)
                return std::nullopt;
            // Each object findObjects finds in this part keeps the same parent.
            for (FoundObject piece : measured->objects) {
                piece.left += object.left;
                piece.top += object.top;
                piece.firstX += object.left;
                piece.firstY += object.top;
                piece.centroidX += object.left;
                piece.centroidY += object.top;
                moveMoments(piece.moments, object.left, object.top);
                // Recomputed because, measured alone, the part's flag reflects the edge of its
                // box, not of the picture.
                piece.touchesEdge = piece.left == 0 || piece.top == 0 || piece.left + piece.width == dark.width()
                                    || piece.top + piece.height == dark.height();
                pieces.push_back({piece, parent});
            }
        }
    }
    // Parts are appended right after their object, which can put them after later objects; sorting
    // restores the reading order that objectStartingAt's binary search relies on.
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        return a.object.firstY < b.object.firstY || (a.object.firstY == b.object.firstY && a.object.firstX < b.object.firstX);
    });
    FoundObjects split;
    split.eightConnected = found.eightConnected;
    split.withLesions = found.withLesions;
    split.split = true;
    split.splitDepthPx = options.depthPx;
    split.objects.reserve(pieces.size());
    for (const Piece& piece : pieces) {
        split.objects.push_back(piece.object);
        // Replaces whatever parent findObjects gave the part.
        split.objects.back().parent = piece.parent;
    }
    return split;
}

} // namespace objects_window
