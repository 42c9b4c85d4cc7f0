// The dark scan against the cheapest thing that touches every pixel: one
// plain read-and-write pass over the same buffer. Only the ratio means
// anything; absolute times depend on the machine and on its other load.
//
// The scan marks dark pixels green, so the picture changes after the first
// scan. That does not change the work: green (32768) is still below the
// limit of T = 128, so every later scan classifies the same pixels as dark,
// and the vector loop is branch-free and stores every pixel whatever its
// colour, so its cost does not depend on the values. One untimed scan before
// the timed ones puts the picture into that steady state, and every timed
// scan checks it counted the same number of dark pixels.

#include "measure/dark_row_kernels.h"
#include "measure/dark_scan.h"
#include "measure/limit_text.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct PictureSize {
    int width;
    int height;
};

// Megapixels -> a photograph's 3:2 or so shape, the width not a multiple of
// the band width.
PictureSize sizeFor(std::int64_t megapixels)
{
    switch (megapixels) {
    case 1:
        return {1225, 816};
    case 24:
        return {6000, 4000};
    default:
        return {12250, 8164};
    }
}

struct Picture {
    std::vector<std::uint32_t> pixels;
    measure::PixelRows rows;
};

// One picture per size, shared by both benchmarks; uniformly random colours,
// of which about half (0x808080 / 2^24) are below the grey of T = 128.
Picture& pictureOf(std::int64_t megapixels)
{
    static std::map<std::int64_t, std::unique_ptr<Picture>> pictures;
    auto& picture = pictures[megapixels];
    if (!picture) {
        const PictureSize size = sizeFor(megapixels);
        picture = std::make_unique<Picture>();
        picture->pixels.resize(static_cast<std::size_t>(size.width) * size.height);
        std::mt19937 random(42);
        for (auto& pixel : picture->pixels)
            pixel = static_cast<std::uint32_t>(random()) | 0xFF000000u;
        picture->rows = {picture->pixels.data(), size.width, size.width, size.height};
    }
    return *picture;
}

void setProcessed(benchmark::State& state, const measure::PixelRows& rows)
{
    const auto pixels = static_cast<std::int64_t>(rows.width) * rows.height;
    state.SetItemsProcessed(state.iterations() * pixels);
    state.SetBytesProcessed(state.iterations() * pixels * 8); // read and written
}

// Two baselines. plainPass is the loop as the default build compiles it for
// any x86-64 (SSE2): the yardstick the speed target is set against.
// plainPassWidest is the same loop compiled also for AVX2 and AVX-512 and
// chosen at run time, the same advantage the scan takes, so that ratio does
// not flatter the scan.
void touchEveryPixel(const measure::PixelRows& rows)
{
    // The sizes in locals: read through `rows` they might alias the pixels
    // (int and unsigned may), which keeps the compiler from vectorising.
    const int width = rows.width;
    const int height = rows.height;
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = rows.row(y);
        for (int x = 0; x < width; ++x)
            row[x] |= 0xFF000000u; // already opaque: the picture stays as it is
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void touchEveryPixelWidest(const measure::PixelRows& rows)
{
    const int width = rows.width;
    const int height = rows.height;
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = rows.row(y);
        for (int x = 0; x < width; ++x)
            row[x] |= 0xFF000000u;
    }
}

void plainPass(benchmark::State& state)
{
    const measure::PixelRows& rows = pictureOf(state.range(0)).rows;
    for (auto _ : state) {
        touchEveryPixel(rows);
        benchmark::ClobberMemory();
    }
    setProcessed(state, rows);
}

void plainPassWidest(benchmark::State& state)
{
    const measure::PixelRows& rows = pictureOf(state.range(0)).rows;
    for (auto _ : state) {
        touchEveryPixelWidest(rows);
        benchmark::ClobberMemory();
    }
    setProcessed(state, rows);
}

void darkScan(benchmark::State& state)
{
    const measure::PixelRows& rows = pictureOf(state.range(0)).rows;
    const double limitColor = measure::limitColorFor(128);
    int lastColumn = -1;
    const measure::ColumnProgress progress = [&](int column) { lastColumn = column; };
    const std::uint64_t dark = measure::markDarkPixels(rows, limitColor, progress).dark;
    for (auto _ : state) {
        const measure::DarkCounts counts = measure::markDarkPixels(rows, limitColor, progress);
        benchmark::DoNotOptimize(counts);
        if (counts.dark != dark || lastColumn != rows.width - 1) {
            state.SkipWithError("the scan did not repeat the same work");
            break;
        }
    }
    state.counters["dark_share"] = static_cast<double>(dark) / (static_cast<double>(rows.width) * rows.height);
    setProcessed(state, rows);
}

// With repetitions, the fastest repetition is the one least disturbed by
// whatever else the machine runs; the ratios use it.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

BENCHMARK(plainPass)->Arg(1)->Arg(24)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(plainPassWidest)->Arg(1)->Arg(24)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(darkScan)->Arg(1)->Arg(24)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);

// Each row loop this processor runs, over whole rows without the bands: what
// a machine without AVX2 (SSE2) or without x86 (plain C++) would see.
void rowKernel(benchmark::State& state, measure::MarkDarkRun markDarkRun)
{
    const measure::PixelRows& rows = pictureOf(state.range(0)).rows;
    const std::int32_t below = measure::darkBelowFor(measure::limitColorFor(128));
    for (auto _ : state) {
        std::uint64_t dark = 0;
        for (int y = 0; y < rows.height; ++y)
            dark += markDarkRun(rows.row(y), rows.width, below);
        benchmark::DoNotOptimize(dark);
    }
    setProcessed(state, rows);
}

void registerRowKernels()
{
    for (const measure::DarkRowKernel& kernel : measure::runnableDarkRowKernels())
        benchmark::RegisterBenchmark((std::string("rowKernel_") + kernel.name).c_str(), rowKernel,
                                     kernel.markDarkRun)
            ->Arg(24)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", fastest);
}

// Keeps the time per iteration of every run (the fastest when repeated) and
// prints scan / plain pass per picture size at the end, by processor time
// (steadier on a shared machine) and by wall-clock time.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "min")
                continue;
            auto& slot = m_times[std::stoi(run.run_name.args)][run.run_name.function_name];
            if (aggregate || !slot.fromAggregate)
                slot = {run.GetAdjustedCPUTime(), run.GetAdjustedRealTime(), aggregate};
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const
    {
        std::printf("\nscan / plain read-and-write pass over the same buffer, same run\n"
                    "(processor time; wall-clock time in brackets):\n");
        for (const auto& [megapixels, times] : m_times) {
            const auto plain = times.find("plainPass");
            const auto widest = times.find("plainPassWidest");
            if (plain == times.end() || widest == times.end())
                continue;
            for (const auto& [name, time] : times)
                if (name.rfind("plainPass", 0) != 0)
                    std::printf("  %-25s %4d MP: %.2f (%.2f) against plainPass, %.2f (%.2f) against plainPassWidest\n",
                                name.c_str(), megapixels, time.cpu / plain->second.cpu, time.real / plain->second.real,
                                time.cpu / widest->second.cpu, time.real / widest->second.real);
        }
    }

private:
    struct Time {
        double cpu = 0.0;
        double real = 0.0;
        bool fromAggregate = false;
    };
    std::map<int, std::map<std::string, Time>> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerRowKernels();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
