#pragma once

#include "found_objects.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace objects_window {

// The Objects window's "Split touching objects": an object whose solidity
// (pixels / hull_area_px) is below `solidity` is split by
// measure::splitTouching with seeds `depthPx` deep, as skotula-measure
// --split-touching --split-solidity S --split-depth D splits it.
struct SplitOptions {
    double solidity = 0.95;
    double depthPx = 2.5;
};

// `found` (all of `dark`'s objects, as findObjects gives them) with every
// candidate replaced by its parts, in reading order of their first pixels.
// Each part is measured as the only object of a picture the size of its
// object's box (its colours from `colours`, its lesions from `lesions`,
// both as findObjects takes them). Each returned object's `parent` is the
// number (1-based position in `found`) of the object it was part of; an
// object left whole is its own parent. Nothing when `cancelled` is set.
std::optional<FoundObjects> splitFoundObjects(const PixelFlags& dark, const FoundObjects& found,
                                              const SplitOptions& options,
                                              const std::vector<std::uint32_t>* colours = nullptr,
                                              const PixelFlags* lesions = nullptr,
                                              const std::atomic<bool>* cancelled = nullptr);

} // namespace objects_window
