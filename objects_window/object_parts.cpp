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
    const bool withColours =
        colours && colours->size() == std::size_t(dark.width()) * std::size_t(dark.height());
    if (lesions && (lesions->width() != dark.width() || lesions->height() != dark.height()))
        lesions = nullptr;
    struct Piece {
        FoundObject object;
        std::uint64_t parent = 0;
    };
    std::vector<Piece> pieces;
    pieces.reserve(found.objects.size());
    PixelFlags visited; // made on the first candidate
    const measure::Connectivity connectivity =
        found.eightConnected ? measure::Connectivity::Eight : measure::Connectivity::Four;
    for (std::size_t i = 0; i < found.objects.size(); ++i) {
        const FoundObject& object = found.objects[i];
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
                           std::fill(mask.begin() + std::ptrdiff_t(y - object.top) * w + (left - object.left),
                                     mask.begin() + std::ptrdiff_t(y - object.top) * w + (right - object.left) + 1,
                                     std::uint8_t(1));
                       });
        std::vector<std::uint32_t> labels;
        const std::uint32_t parts = measure::splitTouching(mask.data(), w, h, connectivity, options.depthPx, labels);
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
            std::optional<FoundObjects> measured =
                findObjects(partFlags, found.eightConnected, withColours ? &partColours : nullptr, nullptr,
                            cancelled, lesions ? &partLesions : nullptr);
            if (!measured)
                return std::nullopt;
            for (FoundObject piece : measured->objects) {
                piece.left += object.left;
                piece.top += object.top;
                piece.firstX += object.left;
                piece.firstY += object.top;
                piece.centroidX += object.left;
                piece.centroidY += object.top;
                moveMoments(piece.moments, object.left, object.top);
                piece.touchesEdge = piece.left == 0 || piece.top == 0 || piece.left + piece.width == dark.width()
                                    || piece.top + piece.height == dark.height();
                pieces.push_back({piece, parent});
            }
        }
    }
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
        split.objects.back().parent = piece.parent;
    }
    return split;
}

PixelFlags partPixels(const PixelFlags& dark, const FoundObjects& found, const std::vector<std::size_t>& positions)
{
    PixelFlags out(dark.width(), dark.height());
    if (!found.split || positions.empty())
        return out;
    std::vector<std::vector<std::size_t>> entriesOf;
    for (std::size_t i = 0; i < found.objects.size(); ++i) {
        const std::uint64_t parent = found.objects[i].parent;
        if (parent == 0)
            continue;
        if (entriesOf.size() < parent)
            entriesOf.resize(std::size_t(parent));
        entriesOf[std::size_t(parent - 1)].push_back(i);
    }
    std::vector<bool> wanted(found.objects.size(), false);
    for (const std::size_t p : positions)
        if (p < wanted.size())
            wanted[p] = true;
    PixelFlags visited(dark.width(), dark.height());
    const measure::Connectivity connectivity =
        found.eightConnected ? measure::Connectivity::Eight : measure::Connectivity::Four;
    for (const std::vector<std::size_t>& entries : entriesOf) {
        if (entries.size() < 2
            || std::none_of(entries.begin(), entries.end(), [&](std::size_t e) { return bool(wanted[e]); }))
            continue;
        // The object before splitting: its parts' boxes together, its first pixel the first of theirs.
        int left = dark.width(), top = dark.height(), right = 0, bottom = 0;
        PixelPlace first{dark.width(), dark.height()};
        for (const std::size_t e : entries) {
            const FoundObject& o = found.objects[e];
            left = std::min(left, o.left);
            top = std::min(top, o.top);
            right = std::max(right, o.left + o.width);
            bottom = std::max(bottom, o.top + o.height);
            if (o.firstY < first.y || (o.firstY == first.y && o.firstX < first.x))
                first = {o.firstX, o.firstY};
        }
        const int w = right - left;
        const int h = bottom - top;
        std::vector<std::uint8_t> mask(std::size_t(w) * std::size_t(h), 0);
        visitConnected(dark, first.x, first.y, found.eightConnected, visited, [&](int y, int l, int r) {
            std::fill(mask.begin() + std::ptrdiff_t(y - top) * w + (l - left),
                      mask.begin() + std::ptrdiff_t(y - top) * w + (r - left) + 1, std::uint8_t(1));
        });
        std::vector<std::uint32_t> labels;
        const std::uint32_t parts = measure::splitTouching(mask.data(), w, h, connectivity, found.splitDepthPx, labels);
        std::vector<int> state(std::size_t(parts) + 1, 0); // 0 unknown, 1 wanted, 2 not
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint32_t part = labels[std::size_t(y) * std::size_t(w) + std::size_t(x)];
                if (part == 0 || part > parts)
                    continue;
                if (state[part] == 0) {
                    const auto entry = std::find_if(entries.begin(), entries.end(), [&](std::size_t e) {
                        return found.objects[e].firstX == left + x && found.objects[e].firstY == top + y;
                    });
                    state[part] = entry != entries.end() && wanted[*entry] ? 1 : 2;
                }
                if (state[part] == 1)
                    out.set(left + x, top + y);
            }
    }
    return out;
}

} // namespace objects_window
