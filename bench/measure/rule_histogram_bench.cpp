// What the window's limit preview costs on a 24-megapixel picture, against
// the dark scan of the same picture measured in the same run (one thread):
// building the histogram of a rule (on every core, as the window does, and on
// one), answering a limit from it, counting without marking,
// and the brightness rule's scan. Only the ratios mean anything; each time is
// the fastest of a few repetitions. Prints the peak memory at the end.
//
// Run by hand, in a Release build: rule_histogram_bench [repetitions]

#include "measure/dark_scan.h"
#include "measure/limit_text.h"
#include "measure/rule_histogram.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double fastestSeconds(int repetitions, const std::function<void()>& work)
{
    double best = 1e300;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Random colours (every bin hit, nothing in cache) or a smooth photograph-like
// picture (long runs of near colours, the worst case for counting into one
// table).
std::vector<std::uint32_t> picture(int width, int height, bool smooth)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    std::mt19937 random(42);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t pixel = random();
            if (smooth) {
                const std::uint32_t v = static_cast<std::uint32_t>((x / 40 + y / 30) % 256);
                pixel = v << 16 | ((v * 3 / 4) << 8) | (255 - v);
            }
            pixels[static_cast<std::size_t>(y) * width + x] = pixel | 0xFF000000u;
        }
    return pixels;
}

} // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    constexpr int kWidth = 6000;
    constexpr int kHeight = 4000;
    for (const bool smooth : {false, true}) {
        std::vector<std::uint32_t> pixels = picture(kWidth, kHeight, smooth);
        const measure::PixelRows rows{pixels.data(), kWidth, kWidth, kHeight};
        const measure::DarkTest packed = measure::darkTestFor(measure::DarkRule::Packed, 128);
        const measure::DarkTest bright = measure::darkTestFor(measure::DarkRule::Brightness, 128);
        // Once untimed: the marked picture is then in its steady state (green
        // stays dark at 128), as in the dark scan's own benchmark.
        std::vector<std::uint32_t> marked = pixels;
        const measure::PixelRows markedRows{marked.data(), kWidth, kWidth, kHeight};
        measure::markDarkPixels(markedRows, packed);

        const double scan = fastestSeconds(repetitions, [&] { measure::markDarkPixels(markedRows, packed); });
        const double count = fastestSeconds(repetitions, [&] { measure::countDarkPixels(rows, packed); });
        double histogramPacked = 0;
        double histogramBright = 0;
        const measure::CountRuleBins fastest = measure::runnableRuleBinCounters().back().count;
        const double histogramOneThread = fastestSeconds(repetitions, [&] {
            measure::RuleHistogram histogram(measure::DarkRule::Packed);
            histogram.add(rows, fastest, 1);
        });
        const double histogramBrightOneThread = fastestSeconds(repetitions, [&] {
            measure::RuleHistogram histogram(measure::DarkRule::Brightness);
            histogram.add(rows, fastest, 1);
        });
        measure::RuleHistogram kept(measure::DarkRule::Packed);
        histogramPacked = fastestSeconds(repetitions, [&] {
            measure::RuleHistogram histogram(measure::DarkRule::Packed);
            histogram.add(rows);
            kept = histogram;
        });
        histogramBright = fastestSeconds(repetitions, [&] {
            measure::RuleHistogram histogram(measure::DarkRule::Brightness);
            histogram.add(rows);
        });
        std::uint64_t sink = 0;
        const double query = fastestSeconds(repetitions, [&] {
            for (int limit = 0; limit <= 256; ++limit)
                sink += *kept.darkCountAt(limit);
        }) / 257.0;
        const double otsu = fastestSeconds(repetitions, [&] { sink += kept.otsuLimit().value_or(0); });
        std::vector<std::uint32_t> brightMarked = pixels;
        const measure::PixelRows brightRows{brightMarked.data(), kWidth, kWidth, kHeight};
        measure::markDarkPixels(brightRows, bright);
        const double brightScan = fastestSeconds(repetitions, [&] { measure::markDarkPixels(brightRows, bright); });

        std::printf("%s picture, 24 MP, fastest of %d (dark scan = 1):\n", smooth ? "smooth" : "random", repetitions);
        std::printf("  dark scan (packed, marking)      %8.2f ms  1.00\n", scan * 1e3);
        std::printf("  histogram build, packed rule     %8.2f ms  %.2f  (as the window builds it: %u threads)\n",
                    histogramPacked * 1e3, histogramPacked / scan, std::thread::hardware_concurrency());
        std::printf("  histogram build, brightness rule %8.2f ms  %.2f\n", histogramBright * 1e3, histogramBright / scan);
        std::printf("    the same on one thread, packed %8.2f ms  %.2f\n", histogramOneThread * 1e3,
                    histogramOneThread / scan);
        std::printf("    the same on one thread, bright %8.2f ms  %.2f\n", histogramBrightOneThread * 1e3,
                    histogramBrightOneThread / scan);
        std::printf("  preview count from the histogram %8.4f ms  %.5f\n", query * 1e3, query / scan);
        std::printf("  Otsu's limit from the histogram  %8.4f ms  %.5f\n", otsu * 1e3, otsu / scan);
        std::printf("  count without marking (packed)   %8.2f ms  %.2f\n", count * 1e3, count / scan);
        std::printf("  dark scan, brightness rule       %8.2f ms  %.2f\n", brightScan * 1e3, brightScan / scan);
        if (sink == 1)
            std::printf(" ");
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %ld MiB (three copies of the picture: %zu MiB)\n", usage.ru_maxrss / 1024,
                3 * std::size_t(kWidth) * kHeight * 4 / (1024 * 1024));
    return 0;
}
