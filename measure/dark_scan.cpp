#include "dark_scan.h"

#include "dark_row_kernels.h"

#include <algorithm>

namespace measure {

namespace {

// Pixels of one row scanned before moving to the next row: 4 KiB, a page.
// Wide enough that the vector loop and the prefetcher run at full speed,
// narrow enough that the progress bar moves several times on a photograph.
constexpr int kBandWidth = 1024;

} // namespace

// Bands of columns, rows inside each band: the counts do not depend on the
// order, and this one reads memory in long runs while the progress bar still
// advances by columns, from 0 to width - 1.
DarkCounts markDarkPixels(const PixelRows& surface, double limitColor, const ColumnProgress& progress)
{
    if (surface.first == nullptr || surface.width <= 0 || surface.height <= 0)
        return {};

    const std::int32_t below = darkBelowFor(limitColor);
    const MarkDarkRun markDarkRun = fastestMarkDarkRun();
    DarkCounts counts;
    for (int bandStart = 0; bandStart < surface.width; bandStart += kBandWidth) {
        if (progress)
            progress(bandStart);
        const int bandWidth = std::min(kBandWidth, surface.width - bandStart);
        for (int y = 0; y < surface.height; ++y)
            counts.dark += markDarkRun(surface.row(y) + bandStart, bandWidth, below);
    }
    const int lastBandStart = (surface.width - 1) / kBandWidth * kBandWidth;
    if (progress && lastBandStart != surface.width - 1)
        progress(surface.width - 1);

    counts.light = static_cast<std::uint64_t>(surface.width) * static_cast<std::uint64_t>(surface.height) - counts.dark;
    return counts;
}

} // namespace measure
