// The baseline of bench/batch/slides_bench.py: a slide's level 0 read
// through OpenSlide in bands of ROWS rows, nothing else done with them.
//   slide_bands_bench SLIDE [ROWS]
// Prints the seconds taken, the peak resident memory in KiB and a checksum
// of the pixels (so the reads cannot be left out).
#include <openslide/openslide.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: slide_bands_bench SLIDE [ROWS]\n");
        return 2;
    }
    const std::int64_t rows = argc > 2 ? std::atoll(argv[2]) : 1024;
    const auto started = std::chrono::steady_clock::now();
    openslide_t* slide = openslide_open(argv[1]);
    if (slide == nullptr || openslide_get_error(slide) != nullptr) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    std::int64_t width = 0, height = 0;
    openslide_get_level_dimensions(slide, 0, &width, &height);
    std::vector<std::uint32_t> band(std::size_t(width * rows));
    std::uint64_t sum = 0;
    for (std::int64_t top = 0; top < height; top += rows) {
        const std::int64_t count = std::min(rows, height - top);
        openslide_read_region(slide, band.data(), 0, top, 0, width, count);
        for (std::int64_t i = 0; i < width * count; i += 4093)
            sum += band[std::size_t(i)];
    }
    const bool failed = openslide_get_error(slide) != nullptr;
    openslide_close(slide);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.3f %ld %llu\n", seconds, usage.ru_maxrss, static_cast<unsigned long long>(sum));
    return failed ? 1 : 0;
}
