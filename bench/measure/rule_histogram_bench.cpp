// What the window's limit preview costs on a 24-megapixel picture, against
// the dark scan of the same picture measured in the same run (one thread):
// building the histogram of a rule (on every core, as the window does, and
// with each counting loop on one), answering a limit from it, counting
// without marking, and the brightness rule's scan. The jobs take turns, each
// starting with its picture out of the caches, and each keeps its fastest
// time. Only the ratios mean anything. Prints the peak memory at the end.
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
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Job {
    std::string name;
    std::function<void()> work;
    double best = 1e300;
};

// Writes more than the processor's caches hold, so that the next job finds
// none of its pixels there, whichever job ran before it.
constexpr std::size_t kEvictionBytes = std::size_t{512} << 20;

void evictCaches()
{
    static std::vector<std::uint8_t> other(kEvictionBytes);
    static std::uint8_t value = 0;
    std::memset(other.data(), ++value, other.size());
}

// Every job once a round, round after round, each keeping its fastest time:
// a spell of load from elsewhere then slows all of them alike. Each starts
// with the caches holding none of the pictures.
void timeInRounds(int rounds, std::vector<Job>& jobs)
{
    for (int round = 0; round < rounds; ++round)
        for (Job& job : jobs) {
            evictCaches();
            const auto start = Clock::now();
            job.work();
            job.best = std::min(job.best, std::chrono::duration<double>(Clock::now() - start).count());
        }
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

        measure::RuleHistogram kept(measure::DarkRule::Packed);
        kept.add(rows);
        std::vector<std::uint32_t> brightMarked = pixels;
        const measure::PixelRows brightRows{brightMarked.data(), kWidth, kWidth, kHeight};
        measure::markDarkPixels(brightRows, bright);
        std::uint64_t sink = 0;
        const auto build = [&](measure::DarkRule rule, measure::CountRuleBins counter, int threads) {
            return [&rows, rule, counter, threads] {
                measure::RuleHistogram histogram(rule);
                if (counter == nullptr)
                    histogram.add(rows);
                else
                    histogram.add(rows, counter, threads);
            };
        };
        std::vector<Job> jobs{
            {"dark scan (packed, marking)", [&] { measure::markDarkPixels(markedRows, packed); }},
            {"histogram build, packed rule", build(measure::DarkRule::Packed, nullptr, 0)},
            {"histogram build, brightness rule", build(measure::DarkRule::Brightness, nullptr, 0)},
        };
        for (const measure::RuleBinCounter& counter : measure::runnableRuleBinCounters()) {
            jobs.push_back({std::string("  one thread, packed, ") + counter.name,
                            build(measure::DarkRule::Packed, counter.count, 1)});
            jobs.push_back({std::string("  one thread, brightness, ") + counter.name,
                            build(measure::DarkRule::Brightness, counter.count, 1)});
        }
        jobs.push_back({"preview count from the histogram", [&] {
                            for (int limit = 0; limit <= 256; ++limit)
                                sink += *kept.darkCountAt(limit);
                        }});
        jobs.push_back({"Otsu's limit from the histogram", [&] { sink += kept.otsuEdge().value_or(0); }});
        jobs.push_back({"count without marking (packed)", [&] { measure::countDarkPixels(rows, packed); }});
        jobs.push_back({"dark scan, brightness rule", [&] { measure::markDarkPixels(brightRows, bright); }});
        timeInRounds(repetitions, jobs);
        jobs[jobs.size() - 4].best /= 257.0; // one limit

        std::printf("%s picture, 24 MP, fastest of %d rounds (dark scan = 1); the histogram as the window builds "
                    "it, on %u threads, and each counting loop on one:\n",
                    smooth ? "smooth" : "random", repetitions, std::thread::hardware_concurrency());
        const double scan = jobs[0].best;
        for (const Job& job : jobs)
            std::printf("  %-38s %9.4f ms  %.4f\n", job.name.c_str(), job.best * 1e3, job.best / scan);
        if (sink == 1)
            std::printf(" ");
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %ld MiB (three copies of the picture: %zu MiB, and %zu MiB written to empty the "
                "caches)\n",
                usage.ru_maxrss / 1024, 3 * std::size_t(kWidth) * kHeight * 4 / (1024 * 1024), kEvictionBytes >> 20);
    return 0;
}
