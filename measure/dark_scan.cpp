#include "dark_scan.h"

#include "dark_row_kernels.h"

#include <algorithm>

namespace measure {

namespace {

// Pixels of one row scanned before moving to the next row: 8 KiB. With the
// next row's run prefetched this reads memory as fast as whole rows do
// (narrower bands measured slower), and the progress bar still moves a few
// times on a photograph, which the scan crosses in a few hundredths of a second.
constexpr int kBandWidth = 2048;

// Each row's run starts a page or more away from the previous one, where the
// hardware prefetcher has to start over; asking for it one row ahead hides
// that restart.
void prefetchRun(const std::uint32_t* pixels, int count)
{
#if defined(__GNUC__)
    constexpr int kPixelsPerLine = 16;
    for (int i = 0; i < count; i += kPixelsPerLine)
        __builtin_prefetch(pixels + i, 1);
#else
    (void)pixels;
    (void)count;
#endif
}

// Bands of columns, rows inside each band: the counts do not depend on the
// order, and this one reads memory in long runs while the progress bar still
// advances by columns, from 0 to width - 1.
template <typename Run>
DarkCounts scanInBands(const PixelRows& surface, Run run, const ColumnProgress& progress)
{
    if (surface.first == nullptr || surface.width <= 0 || surface.height <= 0)
        return {};

    DarkCounts counts;
    int bandStart = 0;
    while (true) {
        if (progress)
            progress(bandStart);
        const int bandWidth = std::min(kBandWidth, surface.width - bandStart);
        for (int y = 0; y < surface.height; ++y) {
            if (y + 1 < surface.height)
                prefetchRun(surface.row(y + 1) + bandStart, bandWidth);
            counts.dark += run(surface.row(y) + bandStart, bandWidth);
        }
        if (surface.width - bandStart <= kBandWidth)
            break; // checked before adding, so a width near INT_MAX cannot overflow
        bandStart += kBandWidth;
    }
    if (progress && bandStart != surface.width - 1)
        progress(surface.width - 1);

    counts.light = static_cast<std::uint64_t>(surface.width) * static_cast<std::uint64_t>(surface.height) - counts.dark;
    return counts;
}

} // namespace

DarkCounts markDarkPixels(const PixelRows& surface, double limitColor, const ColumnProgress& progress)
{
    return markDarkPixels(surface, DarkTest{DarkRule::Packed, darkBelowFor(limitColor)}, progress);
}

DarkCounts markDarkPixels(const PixelRows& surface, const DarkTest& test, const ColumnProgress& progress)
{
    if (test.rule == DarkRule::Packed && !test.above) {
        const MarkDarkRun markDarkRun = fastestMarkDarkRun();
        const std::int32_t below = test.below;
        return scanInBands(surface, [&](std::uint32_t* pixels, int count) { return markDarkRun(pixels, count, below); },
                           progress);
    }
    return scanInBands(
        surface, [&](std::uint32_t* pixels, int count) { return markDarkRuleRun(test, pixels, count); }, progress);
}

DarkCounts countDarkPixels(const PixelRows& surface, const DarkTest& test)
{
    return scanInBands(
        surface, [&](std::uint32_t* pixels, int count) { return countDarkRuleRun(test, pixels, count); }, {});
}

} // namespace measure
