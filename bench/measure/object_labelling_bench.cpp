// The object labelling on a whole mask already in memory, row by row as the
// batch program feeds it, on one thread. Run by labelling_vs_opencv.py, which
// times OpenCV's connectedComponentsWithStats on the same mask in the same run.
//
//   object_labelling_bench MASK WIDTH HEIGHT [REPEATS [4|8 [shape]]]
//   object_labelling_bench --huge
//   object_labelling_bench --waiting [REPEATS]
//
// MASK: WIDTH × HEIGHT bytes, 0 light, 1 dark. Prints one line of
// key=value: the best processor time of the repeats, the objects found, the
// labeller's own peak state and the process's peak resident memory. With
// `shape`, the objects' shape and colour sums too, as --objects counts them
// (the rows given with colours: grey, dark where the mask is), and each row
// with its flags as bits, as the batch program gives them.

#include "measure/object_labelling.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// VmHWM, the peak of this program alone: getrusage's maximum also counts the
// parent's pages from before exec.
long peakResidentKib()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long kib = -1;
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    if (status)
        std::fclose(status);
    return kib;
}

} // namespace

// A 60000 × 60000 picture made row by row on the fly: a grid of 100 × 100
// rings (10,000 objects with a hole each) around specks, for the peak memory.
int hugePicture()
{
    const int side = 60000;
    const int cell = 600;
    std::vector<std::uint8_t> row(side);
    std::uint64_t objects = 0, holes = 0;
    const double start = cpuSeconds();
    measure::ObjectLabeller labeller(side, side, {}, [&](const measure::LabelledObject& o) {
        ++objects;
        holes += o.holePixels;
    });
    for (int y = 0; y < side; ++y) {
        const int dy = y % cell - cell / 2;
        for (int x = 0; x < side; ++x) {
            const int dx = x % cell - cell / 2;
            const int r2 = dx * dx + dy * dy;
            row[std::size_t(x)] = (r2 < 250 * 250 && r2 >= 200 * 200) || (r2 < 4 && dx >= 0 && dy >= 0);
        }
        labeller.addRow(row.data());
    }
    labeller.finish();
    std::printf("picture=60000x60000 seconds=%.1f objects=%llu hole_pixels=%llu state_bytes=%zu peak_rss_kib=%ld\n",
                cpuSeconds() - start, static_cast<unsigned long long>(objects),
                static_cast<unsigned long long>(holes), labeller.peakStateBytes(), peakResidentKib());
    return 0;
}

// The shapes that make finished objects wait, made row by row: a dark line
// down column 0 (open from the first row to the last) or a one-pixel frame,
// with single-pixel specks at every even column of every even row inside.
// The same specks without the line or frame, where nothing waits, are the
// baseline; each runs in a child of its own, so that its peak resident
// memory is its own. Prints the time, the peak and the ratio to the baseline.
struct WaitingResult {
    double seconds = 0;
    long peakKib = 0;
    unsigned long long objects = 0, spilled = 0;
};

WaitingResult labelWaiting(int shape, int width, int height, int repeats)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        WaitingResult result;
        result.seconds = 1e30;
        std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
        for (int r = 0; r < repeats; ++r) {
            const double start = cpuSeconds();
            measure::ObjectLabeller labeller(width, height, {}, [](const measure::LabelledObject&) {});
            for (int y = 0; y < height; ++y) {
                std::fill(row.begin(), row.end(), std::uint8_t{0});
                if (shape == 2 && (y == 0 || y == height - 1)) {
                    std::fill(row.begin(), row.end(), std::uint8_t{1});
                } else {
                    if (shape != 0)
                        row[0] = 1;
                    if (shape == 2)
                        row[std::size_t(width - 1)] = 1;
                    if (y % 2 == 0 && y > 0 && y < height - 2)
                        for (int x = 2; x < width - 2; x += 2)
                            row[std::size_t(x)] = 1;
                }
                labeller.addRow(row.data());
            }
            labeller.finish();
            result.seconds = std::min(result.seconds, cpuSeconds() - start);
            result.objects = labeller.keptObjects();
            result.spilled = labeller.spilledObjects();
        }
        result.peakKib = peakResidentKib();
        if (write(pipeEnds[1], &result, sizeof result) != sizeof result)
            _exit(1);
        _exit(0);
    }
    close(pipeEnds[1]);
    WaitingResult result;
    if (read(pipeEnds[0], &result, sizeof result) != sizeof result)
        result = {};
    close(pipeEnds[0]);
    waitpid(child, nullptr, 0);
    return result;
}

int waitingObjects(int repeats)
{
    struct Picture {
        const char* name;
        int width, height, shape; // shape 1 left line, 2 frame
    };
    for (const Picture& p : {Picture{"left line + specks", 1000, 40000, 1}, Picture{"frame + specks", 3300, 3300, 2}}) {
        const WaitingResult waits = labelWaiting(p.shape, p.width, p.height, repeats);
        const WaitingResult alone = labelWaiting(0, p.width, p.height, repeats);
        std::printf("%s %dx%d: objects=%llu spilled=%llu seconds=%.3f peak_rss_kib=%ld | specks alone: objects=%llu "
                    "seconds=%.3f peak_rss_kib=%ld | time ratio %.2f, peak ratio %.2f\n",
                    p.name, p.width, p.height, waits.objects, waits.spilled, waits.seconds, waits.peakKib,
                    alone.objects, alone.seconds, alone.peakKib, waits.seconds / alone.seconds,
                    double(waits.peakKib) / double(alone.peakKib));
    }
    return 0;
}

int main(int argc, char* argv[])
{
    if (argc == 2 && std::string(argv[1]) == "--huge")
        return hugePicture();
    if (argc >= 2 && std::string(argv[1]) == "--waiting")
        return waitingObjects(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s MASK WIDTH HEIGHT [REPEATS [4|8 [shape]]]\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[2]);
    const long height = std::atol(argv[3]);
    const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    const bool four = argc > 5 && std::atoi(argv[5]) == 4;
    const bool shape = argc > 6 && std::string(argv[6]) == "shape";
    std::vector<std::uint8_t> mask(std::size_t(width) * std::size_t(height));
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!file || std::fread(mask.data(), 1, mask.size(), file) != mask.size()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::fclose(file);
    // With the shape: the rows' colours and bits, made before the clock starts.
    std::vector<std::uint32_t> colours;
    std::vector<std::uint64_t> bits;
    const std::size_t words = (std::size_t(width) + 63) / 64;
    if (shape) {
        colours.resize(mask.size());
        bits.assign(words * std::size_t(height), 0);
        for (std::size_t i = 0; i < mask.size(); ++i) {
            colours[i] = mask[i] ? 0xFF303030u : 0xFFE0E0E0u;
            const std::size_t y = i / std::size_t(width), x = i % std::size_t(width);
            bits[y * words + x / 64] |= std::uint64_t(mask[i] != 0) << (x % 64);
        }
    }

    double best = 1e30;
    std::uint64_t objects = 0;
    std::size_t peakState = 0;
    for (int r = 0; r < repeats; ++r) {
        measure::LabellingOptions options;
        options.connectivity = four ? measure::Connectivity::Four : measure::Connectivity::Eight;
        options.measureShape = shape;
        std::uint64_t holes = 0;
        const double start = cpuSeconds();
        measure::ObjectLabeller labeller(width, height, options,
                                         [&](const measure::LabelledObject& o) { holes += o.holePixels; });
        for (long y = 0; y < height; ++y) {
            const std::size_t at = std::size_t(y) * std::size_t(width);
            if (shape)
                labeller.addRow(mask.data() + at, colours.data() + at, bits.data() + std::size_t(y) * words);
            else
                labeller.addRow(mask.data() + at);
        }
        labeller.finish();
        best = std::min(best, cpuSeconds() - start);
        objects = labeller.keptObjects();
        peakState = labeller.peakStateBytes();
        if (holes == 1)
            std::puts(""); // keeps the sink's work
    }
    std::printf("seconds=%.4f objects=%llu state_bytes=%zu peak_rss_kib=%ld\n", best,
                static_cast<unsigned long long>(objects), peakState, peakResidentKib());
    return 0;
}
