// The picture view's zoom against the core's dark scan of the same picture,
// in one run, on a 24- and a 100-megapixel picture made in memory:
// - one zoom step: drawing the visible 433 x 321 view at the next level, for
//   every level from fit to 800 % (the slowest counts);
// - building the reduced pictures, as after a load or a calculation (the
//   first step to 50 % or below after either pays for it once);
// - the peak memory the building takes, against the picture's own.
// Only the ratios mean anything.
//
// As in the core's benchmark, random colours with T = 128 mark about half
// the pixels; after one untimed scan every later scan sees the same steady
// picture, and the reduced pictures are built from that marked picture.

#include "main_window/view/reduced_views.h"
#include "main_window/view/scaled_drawing.h"
#include "main_window/view/zoom_steps.h"
#include "measure/dark_scan.h"
#include "measure/limit_text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace {

// Every allocation of the process, to find the building's peak.
std::atomic<std::size_t> g_allocated{0}, g_peak{0};

void noteAllocated(std::size_t bytes)
{
    const std::size_t now = g_allocated += bytes;
    std::size_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

} // namespace

void* operator new(std::size_t bytes)
{
    // A size header in front, so delete knows what it frees.
    auto* block = static_cast<std::size_t*>(std::malloc(bytes + 16));
    if (block == nullptr)
        throw std::bad_alloc();
    *block = bytes;
    noteAllocated(bytes);
    return reinterpret_cast<char*>(block) + 16;
}

void operator delete(void* pointer) noexcept
{
    if (pointer == nullptr)
        return;
    auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(pointer) - 16);
    g_allocated -= *block;
    std::free(block);
}

void operator delete(void* pointer, std::size_t) noexcept
{
    operator delete(pointer);
}

namespace {

using Clock = std::chrono::steady_clock;
using main_window::view::PixelView;

constexpr int kViewWidth = 433, kViewHeight = 321; // the view's room for the picture
constexpr int kRounds = 15;

template <typename Work>
double bestMs(Work&& work, int rounds = kRounds)
{
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

void benchmark(int width, int height)
{
    std::vector<std::uint32_t> pixels(std::size_t(width) * height);
    std::mt19937 random(24);
    for (std::uint32_t& pixel : pixels)
        pixel = 0xFF000000u | (random() & 0xFFFFFFu);
    const measure::PixelRows rows{pixels.data(), width, width, height};
    const PixelView picture{pixels.data(), width, width, height};
    const double limitColor = measure::limitColorFor(128);
    measure::markDarkPixels(rows, limitColor); // the steady, marked picture

    // Scan and builds take turns, so a busy moment of the machine hits all.
    main_window::view::ReducedViews views;
    const std::vector<main_window::view::HalvingLoop> loops = main_window::view::runnableHalvingLoops();
    double scanMs = 1e300;
    std::vector<double> buildMs(loops.size(), 1e300);
    for (int round = 0; round < kRounds; ++round) {
        scanMs = std::min(scanMs, bestMs([&] { measure::markDarkPixels(rows, limitColor); }, 1));
        for (std::size_t i = 0; i < loops.size(); ++i)
            buildMs[i] = std::min(buildMs[i], bestMs([&] { views.build(picture, loops[i]); }, 1));
    }
    views.clear();
    const std::size_t before = g_allocated;
    g_peak = before;
    views.build(picture);
    const double peakShare = double(g_peak - before) / (double(pixels.size()) * sizeof(std::uint32_t));

    // Every level from fit to 800 %, the view in the middle of the picture.
    const auto range = main_window::view::zoomRange(width, height, kViewWidth, kViewHeight, (1 << 24) - 5);
    std::vector<std::uint32_t> view(std::size_t(kViewWidth) * kViewHeight);
    double worstStepMs = 0, worstScale = 0;
    for (double scale = range.fit;;) {
        const int left = std::max(0, (main_window::view::scaledLength(width, scale) - kViewWidth) / 2);
        const int top = std::max(0, (main_window::view::scaledLength(height, scale) - kViewHeight) / 2);
        const double stepMs = bestMs([&] {
            main_window::view::drawScaled(picture, views, scale, left, top, kViewWidth, kViewHeight, view.data(),
                                          kViewWidth);
        });
        if (stepMs > worstStepMs)
            worstStepMs = stepMs, worstScale = scale;
        const double next = main_window::view::zoomedIn(scale, range);
        if (next == scale)
            break;
        scale = next;
    }

    std::printf("%.0f MP (%d x %d), best of %d\n", width * double(height) / 1e6, width, height, kRounds);
    std::printf("  core dark scan:               %8.2f ms\n", scanMs);
    std::printf("  slowest zoom step (at %5.1f %%): %8.3f ms   ratio %.4f (target <= 1.0)\n", worstScale * 100,
                worstStepMs, worstStepMs / scanMs);
    for (std::size_t i = 0; i < loops.size(); ++i)
        std::printf("  building the reduced pictures (%-5s): %8.2f ms   ratio %.3f%s\n", loops[i].name, buildMs[i],
                    buildMs[i] / scanMs, i + 1 == loops.size() ? " (the one used; target <= 1.5)" : "");
    std::printf("  first step to 50 %% or below after a load or calculation (build + step): ratio %.3f\n",
                (buildMs.back() + worstStepMs) / scanMs);
    std::printf("  peak memory of building:      %8.1f MB   %.3f of the picture's (target <= 0.4)\n",
                double(g_peak - before) / 1e6, peakShare);
}

} // namespace

int main()
{
    benchmark(6000, 4000);
    benchmark(12000, 8400);
    return 0;
}
