// The lesion layer on whole masks already in memory, row by row as the
// batch program feeds them, on one thread. Run by lesions_vs_opencv.py,
// which times OpenCV's connectedComponentsWithStats on the lesion mask in
// the same run.
//
//   lesion_labelling_bench LEAVES LESIONS WIDTH HEIGHT [REPEATS [4|8]]
//
// LEAVES, LESIONS: WIDTH × HEIGHT bytes each, 0 no, 1 yes (a lesion pixel is
// one set in both). Prints one line of key=value: the best processor times
// of the repeats of the leaves alone (ObjectLabeller), the leaves with their
// lesions (LesionLabeller), and the lesion mask alone (ObjectLabeller), the
// lesions found and the process's peak resident memory.

#include "measure/lesion_labelling.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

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

std::vector<std::uint8_t> readMask(const char* path, std::size_t bytes)
{
    std::vector<std::uint8_t> mask(bytes);
    std::FILE* file = std::fopen(path, "rb");
    if (!file || std::fread(mask.data(), 1, bytes, file) != bytes) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(1);
    }
    std::fclose(file);
    return mask;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s LEAVES LESIONS WIDTH HEIGHT [REPEATS [4|8]]\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    const int repeats = argc > 5 ? std::atoi(argv[5]) : 3;
    const auto connectivity =
        argc > 6 && std::atoi(argv[6]) == 4 ? measure::Connectivity::Four : measure::Connectivity::Eight;
    const std::size_t bytes = std::size_t(width) * std::size_t(height);
    const std::vector<std::uint8_t> leaves = readMask(argv[1], bytes);
    const std::vector<std::uint8_t> lesionFlags = readMask(argv[2], bytes);
    std::vector<std::uint8_t> lesionMask(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        lesionMask[i] = leaves[i] & lesionFlags[i];

    measure::LabellingOptions labelling;
    labelling.connectivity = connectivity;
    measure::LesionOptions lesionOptions;
    lesionOptions.connectivity = connectivity;
    double leavesAlone = 1e30, both = 1e30, lesionsAlone = 1e30;
    std::uint64_t lesions = 0, lesionObjects = 0;
    for (int r = 0; r < repeats; ++r) {
        double start = cpuSeconds();
        {
            measure::ObjectLabeller labeller(width, height, labelling, [](const measure::LabelledObject&) {});
            for (int y = 0; y < height; ++y)
                labeller.addRow(leaves.data() + std::size_t(y) * width);
            labeller.finish();
        }
        leavesAlone = std::min(leavesAlone, cpuSeconds() - start);

        start = cpuSeconds();
        {
            lesions = 0;
            measure::LesionLabeller labeller(
                width, height, lesionOptions, [](const measure::LabelledObject&, const measure::LeafLesions&) {}, {},
                [&](const measure::LabelledLesion&) { ++lesions; });
            for (int y = 0; y < height; ++y)
                labeller.addRow(leaves.data() + std::size_t(y) * width, lesionFlags.data() + std::size_t(y) * width);
            labeller.finish();
        }
        both = std::min(both, cpuSeconds() - start);

        start = cpuSeconds();
        {
            lesionObjects = 0;
            measure::ObjectLabeller labeller(width, height, labelling,
                                             [&](const measure::LabelledObject&) { ++lesionObjects; });
            for (int y = 0; y < height; ++y)
                labeller.addRow(lesionMask.data() + std::size_t(y) * width);
            labeller.finish();
        }
        lesionsAlone = std::min(lesionsAlone, cpuSeconds() - start);
    }
    std::printf("leaves_seconds=%.4f both_seconds=%.4f lesion_mask_seconds=%.4f lesions=%llu lesion_objects=%llu "
                "peak_rss_kib=%ld\n",
                leavesAlone, both, lesionsAlone, static_cast<unsigned long long>(lesions),
                static_cast<unsigned long long>(lesionObjects), peakResidentKib());
    return 0;
}
