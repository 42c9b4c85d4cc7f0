// The colour-index rules against the packed rule on a 24-megapixel picture,
// one thread, in the same run: counting without marking, the scan that
// marks, the row classifier a second question about the same rows uses, and
// the histogram. Counting and classifying also once more on rows already in
// the cache (a band of 16 rows again and again, as many pixels in all), as
// the batch program meets them straight from the decoder: there the rule's
// own work shows, which memory hides in a scan of a whole picture. Two pictures: random colours (nothing repeats) and a leaf
// picture (greens, browns, yellows and paper with a little noise). The jobs
// take turns, each starting with its picture out of the caches, and each
// keeps its fastest time, as the thread's processor time (the machines these
// run on are shared; wall time is printed beside it). Only the ratios to the packed rule mean anything
// (the target: each colour index's count at most 1.3 times the packed
// rule's). Prints the peak memory at the end.
//
// Run by hand, in a Release build: colour_rule_bench [repetitions]

#include "measure/dark_row_kernels.h"
#include "measure/dark_scan.h"
#include "measure/rule_histogram.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using measure::DarkRule;

struct Job {
    std::string name;
    std::function<void()> work;
    double best = 1e300;     // thread processor time, seconds
    double bestWall = 1e300; // seconds
};

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

constexpr std::size_t kEvictionBytes = std::size_t{512} << 20;

void evictCaches()
{
    static std::vector<std::uint8_t> other(kEvictionBytes);
    static std::uint8_t value = 0;
    std::memset(other.data(), ++value, other.size());
}

void timeInRounds(int rounds, std::vector<Job>& jobs)
{
    for (int round = 0; round < rounds; ++round)
        for (Job& job : jobs) {
            evictCaches();
            const auto start = Clock::now();
            const double startCpu = threadSeconds();
            job.work();
            job.best = std::min(job.best, threadSeconds() - startCpu);
            job.bestWall = std::min(job.bestWall, std::chrono::duration<double>(Clock::now() - start).count());
        }
}

std::uint32_t argb(int r, int g, int b)
{
    return 0xFF000000u | std::uint32_t(std::clamp(r, 0, 255)) << 16 | std::uint32_t(std::clamp(g, 0, 255)) << 8
           | std::uint32_t(std::clamp(b, 0, 255));
}

std::vector<std::uint32_t> picture(int width, int height, bool leaf)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    std::mt19937 random(42);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t pixel = random() | 0xFF000000u;
            if (leaf) {
                const int n = int(random() % 17) - 8;
                const int dx = x - width / 2, dy = y - height / 2;
                const long long r2 = 1LL * dx * dx * 9 / 4 + 1LL * dy * dy * 4;
                const bool inLeaf = r2 < 1LL * height * height * 2;
                const bool lesion = inLeaf && ((x / 300 + y / 250) % 7 == 0);
                const bool halo = inLeaf && !lesion && ((x / 300 + y / 250) % 7 == 1);
                pixel = !inLeaf ? argb(248 + n / 2, 248 + n / 2, 245 + n / 2)
                        : lesion ? argb(120 + n, 72 + n, 36 + n)
                        : halo   ? argb(220 + n, 210 + n, 60 + n)
                                 : argb(60 + n, 140 + n, 40 + n);
            }
            pixels[static_cast<std::size_t>(y) * width + x] = pixel;
        }
    return pixels;
}

} // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    constexpr int kWidth = 6000;
    constexpr int kHeight = 4000;
    const DarkRule rules[] = {DarkRule::Packed, DarkRule::Brightness, DarkRule::Ngrdi,
                              DarkRule::Gli,    DarkRule::Exg,        DarkRule::Hue};
    for (const bool leaf : {false, true}) {
        std::vector<std::uint32_t> pixels = picture(kWidth, kHeight, leaf);
        const measure::PixelRows rows{pixels.data(), kWidth, kWidth, kHeight};
        // Marked in place, again and again: once untimed first, so every
        // round finds the same steady state.
        std::vector<std::uint32_t> marked = pixels;
        const measure::PixelRows markedRows{marked.data(), kWidth, kWidth, kHeight};
        std::vector<std::uint8_t> darkRow(kWidth);
        std::uint64_t sink = 0;

        std::vector<Job> counts, marks, classifies, cachedCounts, cachedClassifies, histograms;
        constexpr int kBandRows = 16;
        for (const DarkRule rule : rules) {
            const measure::DarkTest test =
                *measure::limitTestFor(rule, rule == DarkRule::Packed || rule == DarkRule::Brightness
                                                 ? std::string_view("128")
                                                 : measure::ruleFacts(rule).defaultLimit);
            const std::string name(measure::ruleName(rule));
            counts.push_back({"count, " + name, [&rows, test, &sink] { sink += measure::countDarkPixels(rows, test).dark; }});
            marks.push_back({"mark, " + name, [&, test] {
                                 std::memcpy(marked.data(), pixels.data(), pixels.size() * 4);
                                 sink += measure::markDarkPixels(markedRows, test).dark;
                             }});
            classifies.push_back({"classify rows, " + name, [&rows, test, &darkRow, &sink] {
                                      for (int y = 0; y < rows.height; ++y)
                                          sink += measure::classifyDarkRun(test, rows.row(y), rows.width, darkRow.data());
                                  }});
            cachedCounts.push_back({"count, rows in cache, " + name, [&rows, test, &sink] {
                                        for (int y = 0; y < rows.height; ++y)
                                            sink += measure::countDarkRuleRun(test, rows.row(y % kBandRows), rows.width);
                                    }});
            cachedClassifies.push_back({"classify, rows in cache, " + name, [&rows, test, &darkRow, &sink] {
                                            for (int y = 0; y < rows.height; ++y)
                                                sink += measure::classifyDarkRun(test, rows.row(y % kBandRows), rows.width,
                                                                                 darkRow.data());
                                        }});
            histograms.push_back({"histogram, one thread, " + name, [&rows, rule, &sink] {
                                      measure::RuleHistogram histogram(rule);
                                      histogram.add(rows, measure::runnableRuleBinCounters().back().count, 1);
                                      sink += histogram.total();
                                  }});
        }
        std::vector<Job> jobs;
        for (auto* group : {&counts, &marks, &classifies, &cachedCounts, &cachedClassifies, &histograms})
            jobs.insert(jobs.end(), group->begin(), group->end());
        timeInRounds(repetitions, jobs);

        std::printf("%s picture, 24 MP, one thread, fastest of %d rounds; ratio to the packed rule's job of the "
                    "same kind (marking includes copying the picture back):\n",
                    leaf ? "leaf" : "random", repetitions);
        const std::size_t perGroup = std::size(rules);
        for (std::size_t k = 0; k < jobs.size(); ++k) {
            const double packed = jobs[k / perGroup * perGroup].best;
            std::printf("  %-36s %9.3f ms (wall %9.3f ms)  %.3f\n", jobs[k].name.c_str(), jobs[k].best * 1e3,
                        jobs[k].bestWall * 1e3, jobs[k].best / packed);
        }
        if (sink == 1)
            std::printf(" ");
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %ld MiB (two copies of the picture: %zu MiB, and %zu MiB written to empty the caches)\n",
                usage.ru_maxrss / 1024, 2 * std::size_t(kWidth) * kHeight * 4 / (1024 * 1024), kEvictionBytes >> 20);
    return 0;
}
