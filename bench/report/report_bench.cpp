// skotula-measure with --report against the same run without it, on twenty
// 24-megapixel JPEGs (the batch benchmark's pictures), as a ratio of wall
// and processor time, with each side's peak memory; then the size of a
// report of 2000 pictures (its page and its thumbnails).
//
// Run by hand, in a Release build:
//   build/bench/report/report_bench [folder]

#include "../batch/synthetic_scan.h"

#include <turbojpeg.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Handed to posix_spawn so that each measured run gets this benchmark's own environment.
extern char** environ;

namespace {

// Twenty 6000 x 4000 scans (24 megapixels each) are timed over kRounds pairs of runs;
// kPagePictures sets the size of the separate page-size report.
constexpr int kPictures = 20;
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kRounds = 3;
constexpr int kPagePictures = 2000;

// Costs of one child run: wall is seconds from spawn to reap, cpu is user plus system seconds, and
// peakKiB is ru_maxrss (kilobytes on Linux).
struct Cost {
    double wall = 0;
    double cpu = 0;
    long peakKiB = 0;
};

// Draws the seeded synthetic scan and writes it as a 4:2:0 JPEG at quality 90; pitch 0 lets
// TurboJPEG take width x 3. Any failure exits with status 1, which inChild's parent treats as
// failure.
void writeJpeg(const std::string& path, int width, int height, int seed)
{
    const std::vector<unsigned char> rgb = syntheticScan(width, height, seed);
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(compressor, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0) != 0) {
        std::fprintf(stderr, "cannot compress: %s\n", tjGetErrorStr2(compressor));
        std::exit(1);
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(jpeg, 1, size, out) != size || std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    tjFree(jpeg);
    tjDestroy(compressor);
}

// One run of the program, its standard output and error thrown away.
Cost run(const std::vector<std::string>& arguments)
{
    // Builds posix_spawn's argument vector: the program first, then the caller's strings, then a
    // closing nullptr. The pointers point into `arguments`, so it must outlive the spawn.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(SKOTULA_MEASURE_PROGRAM));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both descriptors are reopened on /dev/null, so the program's output costs no terminal time
    // in the measurement.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The clock starts before the spawn, so the wall time includes process start-up.
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    // wait4 reaps this child and reports that child's resource use alone, including its peak
    // resident size.
    wait4(child, &status, 0, &usage);
    posix_spawn_file_actions_destroy(&actions);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A nonzero exit or a signal ends the whole benchmark, since its timings would mean nothing.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "skotula-measure failed (status %d)\n", status);
        std::exit(1);
    }
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {wall, seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
}

// Sums the sizes of regular files directly in `folder`, without descending. directory_iterator
// throws if the folder is missing.
std::uintmax_t folderBytes(const std::string& folder)
{
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        bytes += entry.is_regular_file() ? entry.file_size() : 0;
    return bytes;
}

// Runs `make` in a child process: a process's peak memory passes on to
// the programs it starts (Linux keeps the high-water mark across fork and
// exec), so the pictures are drawn where the timed runs do not inherit it.
template <typename Make>
void inChild(Make make)
{
    // The flush keeps buffered output from being written twice, once by each process after the
    // fork.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        make();
        std::fflush(nullptr);
        // _exit skips the parent's atexit handlers and destructors in the child; stdio was flushed
        // just above because _exit does not flush it.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::exit(1);
}

} // namespace

int main(int argc, char* argv[])
{
    // The default folder is the batch benchmark's, so scans already there are reused and only
    // missing ones are drawn.
    const std::string folder = argc > 1 ? argv[1] : "/tmp/skotula-batch-bench";
    std::filesystem::create_directories(folder);
    inChild([&] {
        for (int i = 0; i < kPictures; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/scan_%02d.jpg", i);
            if (!std::filesystem::exists(folder + name)) {
                std::fprintf(stderr, "writing %s%s\n", folder.c_str(), name);
                writeJpeg(folder + name, kWidth, kHeight, i);
            }
        }
    });
    const std::string report = "/tmp/skotula-report-bench.html";
    const std::vector<std::string> plain{"--format", "csv", folder};
    const std::vector<std::string> reported{"--format", "csv", "--report", report, folder};

    // An untimed run puts the JPEGs in the page cache before the rounds.
    run(plain); // the page cache
    std::vector<double> wallRatios;
    Cost bestPlain{1e9, 1e9, 0};
    Cost bestReported{1e9, 1e9, 0};
    // Each round times the plain run and then the reported one back to back, so drift over the
    // rounds touches both sides of each ratio alike.
    for (int round = 0; round < kRounds; ++round) {
        const Cost without = run(plain);
        const Cost with = run(reported);
        std::fflush(stdout);
        std::printf("round %d: without --report %.3f s (cpu %.3f s, %ld KiB), with %.3f s (cpu %.3f s, %ld KiB)\n",
                    round + 1, without.wall, without.cpu, without.peakKiB, with.wall, with.cpu, with.peakKiB);
        wallRatios.push_back(with.wall / without.wall);
        // Wall and cpu keep each side's minimum, but peak memory keeps the maximum.
        bestPlain = {std::min(bestPlain.wall, without.wall), std::min(bestPlain.cpu, without.cpu),
                     std::max(bestPlain.peakKiB, without.peakKiB)};
        bestReported = {std::min(bestReported.wall, with.wall), std::min(bestReported.cpu, with.cpu),
                        std::max(bestReported.peakKiB, with.peakKiB)};
    }
    // Sorted so the middle element is the median; with kRounds 3 that is index 1.
    std::sort(wallRatios.begin(), wallRatios.end());
    // Drops ".html" (5 characters) and appends "_files", e.g. "/tmp/skotula-report-bench_files",
    // for the thumbnails folder the report writes.
    const std::string thumbnails = report.substr(0, report.size() - 5) + "_files";
    std::printf("thumbnails of the 24-megapixel scans: %ju bytes a picture\n",
                folderBytes(thumbnails) / kPictures);
    std::printf("%d pictures of %dx%d, with --report / without: wall %.3f (median of rounds), %.3f (best of each); "
                "cpu %.3f (best of each); target <= 1.15. Peak memory %ld KiB without, %ld KiB with\n",
                kPictures, kWidth, kHeight, wallRatios[wallRatios.size() / 2], bestReported.wall / bestPlain.wall,
                bestReported.cpu / bestPlain.cpu, bestPlain.peakKiB, bestReported.peakKiB);

    // 2000 pictures: hard links to one scan of 800x600 (the thumbnails'
    // size is that of the 24-megapixel runs above), under names of the
    // length a lab gives them.
    const std::string many = folder + "-2000";
    // The last name serves as a marker: for i = 1999, 1999 / 120 = 16 and 1999 / 10 % 12 = 7. If
    // it is missing, the folder is rebuilt from scratch.
    if (!std::filesystem::exists(many + "/plot_16_tray_07_leaf_1999.jpg")) {
        std::filesystem::remove_all(many);
        std::filesystem::create_directories(many);
        // Drawn in a child process for the same peak-memory reason as the scans.
        inChild([&] { writeJpeg(many + "/source.jpg", 800, 600, 99); });
        for (int i = 0; i < kPagePictures; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/plot_%02d_tray_%02d_leaf_%04d.jpg", i / 120, i / 10 % 12, i);
            // Hard links share one file's data, so 2000 pictures take the disk space of one.
            std::filesystem::create_hard_link(many + "/source.jpg", many + name);
        }
        // The source name is removed so the program finds exactly kPagePictures pictures.
        std::filesystem::remove(many + "/source.jpg");
    }
    for (const bool objects : {false, true}) {
        const std::string page = objects ? "/tmp/skotula-report-2000-objects.html" : "/tmp/skotula-report-2000.html";
        std::vector<std::string> arguments{"--format", "csv", "--report", page, many};
        if (objects)
            arguments.insert(arguments.begin(), {"--objects", "/tmp/skotula-report-2000-objects.csv"});
        const Cost cost = run(arguments);
        std::string files = page.substr(0, page.size() - 5) + "_files";
        // The per-picture figure below is an integer division, so it is rounded down.
        const std::uintmax_t thumbnails = folderBytes(files);
        std::printf("%d pictures%s: page %ju bytes, thumbnails of 800x600 scans %ju bytes (%ju a picture), %.1f s, "
                    "%ld KiB peak\n",
                    kPagePictures, objects ? " with --objects" : "", std::uintmax_t(std::filesystem::file_size(page)),
                    thumbnails, thumbnails / kPagePictures, cost.wall, cost.peakKiB);
        std::fflush(stdout);
    }
    return 0;
}
