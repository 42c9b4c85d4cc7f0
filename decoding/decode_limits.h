#pragma once

#include <cstdint>
#include <limits>

namespace decoding {

// The largest picture the window loads, in pixels: 2^30, a 32768 × 32768
// square, whose 32-bit surface takes 4 GiB.
inline constexpr std::int64_t kMaxWindowPicturePixels = std::int64_t(1) << 30;

// What a decoder may accept before it asks the sink for anything. A header
// that claims more is refused before anything large is allocated. The batch
// program streams rows and sets no pixel limit beyond the formats' own.
struct DecodeLimits {
    std::int64_t maxPixels = kMaxWindowPicturePixels;
    // The most scan-passes × blocks a progressive JPEG may ask for, relative
    // to a baseline decode of the same size: a bound on work, not just on
    // the scan count (see jpeg decoder).
    int maxProgressiveWorkFactor = 24;
    // Which page of a multi-page file to decode, from 0 (the first). Only a
    // TIFF has pages after the first; a page the file does not have is
    // refused with how many it has.
    std::int64_t page = 0;
};

// The limits with `page` chosen.
inline DecodeLimits onPage(DecodeLimits limits, std::int64_t page)
{
    limits.page = page;
    return limits;
}

inline constexpr DecodeLimits kStreamingLimits{std::numeric_limits<std::int64_t>::max()};

} // namespace decoding
