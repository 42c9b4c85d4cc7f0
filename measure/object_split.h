#pragma once

#include "object_labelling.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace measure {

// Splitting one object into the leaves that touch in it, on the object's
// box alone.
//
// The rule: the distance transform of the object (each pixel's Euclidean
// distance, in pixels, from its centre to the centre of the nearest pixel
// that is not the object's, the box's outside counting as not the
// object's) is flooded from its highest values down. A maximum seeds a
// part of its own when it stands at least `depthPx` above the highest pass
// (saddle) by which its flood meets the flood of a higher maximum (its
// dynamic; an h-maxima marker of height depthPx) and is at least a quarter
// of the object's highest distance; a lower one joins the flood it meets. Every pixel goes to the flood that reaches it first
// (ties: the neighbour earlier in reading order), so the parts are
// connected with `connectivity`, cover the object exactly and overlap
// nowhere.
//
// `mask`: width x height bytes, row after row, non-zero for the object's
// pixels. `labels` becomes width x height part numbers: 0 off the object,
// 1 .. parts on it, numbered in the reading order (top row first, each row
// left to right) of each part's first pixel. Returns the number of parts
// (1 for an object left whole, 0 for an empty mask).
std::uint32_t splitTouching(const std::uint8_t* mask, int width, int height, Connectivity connectivity,
                            double depthPx, std::vector<std::uint32_t>& labels);

// The pixels of a width x height box connected to (x, y) for which
// `open(i)` holds (i = y * width + x), taken a row's span at a time:
// `take(begin, end)` is given each span's indices [begin, end), after which
// open() must be false for them. `eight`: diagonal neighbours connect.
// `stack` is scratch.
template <class Open, class Take>
void floodSpans(int width, int height, int x, int y, bool eight, const Open& open, const Take& take,
                std::vector<std::uint32_t>& stack)
{
    stack.clear();
    stack.push_back(std::uint32_t(y) * std::uint32_t(width) + std::uint32_t(x));
    while (!stack.empty()) {
        const std::uint32_t i = stack.back();
        stack.pop_back();
        if (!open(std::size_t(i)))
            continue;
        const int sy = int(i / std::uint32_t(width));
        const int sx = int(i % std::uint32_t(width));
        const std::size_t row = std::size_t(sy) * std::size_t(width);
        int left = sx;
        int right = sx;
        while (left > 0 && open(row + std::size_t(left - 1)))
            --left;
        while (right + 1 < width && open(row + std::size_t(right + 1)))
            ++right;
        take(row + std::size_t(left), row + std::size_t(right) + 1);
        const int from = eight ? std::max(left - 1, 0) : left;
        const int to = eight ? std::min(right + 1, width - 1) : right;
        for (const int ny : {sy - 1, sy + 1}) {
            if (ny < 0 || ny >= height)
                continue;
            const std::size_t next = std::size_t(ny) * std::size_t(width);
            bool inRun = false;
            for (int nx = from; nx <= to; ++nx) {
                const bool o = open(next + std::size_t(nx));
                if (o && !inRun)
                    stack.push_back(std::uint32_t(next + std::size_t(nx)));
                inRun = o;
            }
        }
    }
}

// The most memory splitTouching holds for a box of width x height pixels,
// labels included (the mask not): about 24 bytes a pixel.
std::uint64_t splitBytesFor(std::int64_t width, std::int64_t height);

} // namespace measure
