#pragma once

#include "object_labelling.h"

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

// The most memory splitTouching holds for a box of width x height pixels,
// labels included (the mask not): about 24 bytes a pixel.
std::uint64_t splitBytesFor(std::int64_t width, std::int64_t height);

} // namespace measure
