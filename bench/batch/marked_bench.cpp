// What --marked costs: skotula-measure on one 24-megapixel JPEG with and
// without writing the marked PNG, in alternating rounds of the same run, as
// a ratio (target: at most 3), with each side's peak memory. Then the choice
// behind it: the same marked rows compressed by libpng with each filter and
// deflate level, by ISA-L's igzip at its levels (what the program uses) and
// by libdeflate's fastest levels, in time against the decode of the picture
// and in size.

#include "synthetic_scan.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kRounds = 5;

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Processor time of this thread: the table's figures stay steady while other
// processes share the machine.
double threadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Cost {
    double wall = 0;
    double cpu = 0;
    long peakKib = 0;
};

// One run of the program, its wall and processor time and peak resident memory.
Cost runProgram(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const double start = now();
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    int exitStatus = 0;
    rusage usage{};
    wait4(child, &exitStatus, 0, &usage);
    const double wall = now() - start;
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(exitStatus) || WEXITSTATUS(exitStatus) != 0) {
        // A run that gave up early would look fast: no ratio then.
        std::fprintf(stderr, "skotula-measure failed (status %d)\n", exitStatus);
        std::exit(1);
    }
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                       + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return {wall, cpu, usage.ru_maxrss};
}

std::string prepareJpeg(const std::string& folder)
{
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/scan.jpg";
    if (std::filesystem::exists(path))
        return path;
    // Made in a child: the peak memory the children report starts from this
    // process's own (posix_spawn shares it until the exec), so this one stays small.
    const pid_t maker = fork();
    if (maker != 0) {
        int status = 0;
        waitpid(maker, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::exit(1);
        return path;
    }
    const std::vector<unsigned char> rgb = syntheticScan(kWidth, kHeight, 1);
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(compressor, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0) != 0) {
        std::fprintf(stderr, "cannot compress: %s\n", tjGetErrorStr2(compressor));
        std::exit(1);
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg), std::streamsize(size));
    tjFree(jpeg);
    tjDestroy(compressor);
    std::_Exit(0);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void programRatio(const std::string& jpeg, const std::string& folder)
{
    const std::string out = folder + "/marked";
    const std::string program = SKOTULA_MEASURE_PROGRAM;
    std::vector<double> ratios;
    std::vector<double> cpuRatios;
    long plainPeak = 0;
    long markedPeak = 0;
    runProgram({program, "--jobs", "1", jpeg}); // warm the page cache
    for (int round = 0; round < kRounds; ++round) {
        const Cost plain = runProgram({program, "--jobs", "1", jpeg});
        const Cost marked = runProgram({program, "--jobs", "1", "--marked", out, "--overwrite", jpeg});
        std::printf("round %d: without %.3f s (cpu %.3f s), with --marked %.3f s (cpu %.3f s)\n", round + 1,
                    plain.wall, plain.cpu, marked.wall, marked.cpu);
        ratios.push_back(marked.wall / plain.wall);
        cpuRatios.push_back(marked.cpu / plain.cpu);
        plainPeak = std::max(plainPeak, plain.peakKib);
        markedPeak = std::max(markedPeak, marked.peakKib);
    }
    std::printf("--marked / without, %dx%d JPEG: wall %.2f, cpu %.2f (medians of %d rounds); target <= 3\n"
                "peak memory: without %ld KiB, with --marked %ld KiB\n\n",
                kWidth, kHeight, median(ratios), median(cpuRatios), kRounds, plainPeak, markedPeak);
}

struct Sink {
    std::size_t bytes = 0;
};

void countBytes(png_structp png, png_bytep, png_size_t length)
{
    static_cast<Sink*>(png_get_io_ptr(png))->bytes += length;
}

void noFlush(png_structp) {}

// Seconds and bytes of compressing the rows with one filter and level.
// `ownRows`: each row turned into RGB bytes here before libpng takes it, as
// the program does, instead of by libpng's transforms (png_set_bgr and
// png_set_filler).
std::pair<double, std::size_t> compress(const std::vector<std::uint32_t>& pixels, int filters, int level, int strategy,
                                        bool ownRows)
{
    std::vector<unsigned char> rgb(std::size_t(kWidth) * 3);
    Sink sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const double start = threadCpu();
    png_set_write_fn(png, &sink, countBytes, noFlush);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_set_compression_level(png, level);
    png_set_compression_strategy(png, strategy);
    png_write_info(png, info);
    if (!ownRows) {
        png_set_bgr(png);
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    for (int y = 0; y < kHeight; ++y) {
        const std::uint32_t* row = pixels.data() + std::size_t(y) * kWidth;
        if (ownRows) {
            for (int x = 0; x < kWidth; ++x) {
                rgb[std::size_t(x) * 3] = static_cast<unsigned char>(row[x] >> 16);
                rgb[std::size_t(x) * 3 + 1] = static_cast<unsigned char>(row[x] >> 8);
                rgb[std::size_t(x) * 3 + 2] = static_cast<unsigned char>(row[x]);
            }
            png_write_row(png, rgb.data());
        } else {
            png_write_row(png, reinterpret_cast<png_const_bytep>(row));
        }
    }
    png_write_end(png, nullptr);
    const double seconds = threadCpu() - start;
    png_destroy_write_struct(&png, &info);
    return {seconds, sink.bytes};
}

// The marked rows as a PNG holds them: a filter byte (none or Sub) and RGB.
std::vector<unsigned char> pngRows(const std::vector<std::uint32_t>& pixels, bool sub)
{
    const std::size_t rowBytes = std::size_t(kWidth) * 3 + 1;
    std::vector<unsigned char> rows(rowBytes * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        unsigned char* row = rows.data() + std::size_t(y) * rowBytes;
        row[0] = sub ? 1 : 0;
        for (int x = 0; x < kWidth; ++x) {
            const std::uint32_t p = pixels[std::size_t(y) * kWidth + x];
            row[1 + 3 * x] = static_cast<unsigned char>(p >> 16);
            row[2 + 3 * x] = static_cast<unsigned char>(p >> 8);
            row[3 + 3 * x] = static_cast<unsigned char>(p);
        }
        if (sub)
            for (int i = kWidth * 3; i > 3; --i)
                row[i] = static_cast<unsigned char>(row[i] - row[i - 3]);
    }
    return rows;
}

// Seconds and bytes of one zlib stream of `rows` by igzip at `level`, fed a
// quarter megabyte at a time as the program feeds it.
std::pair<double, std::size_t> compressIsal(const std::vector<unsigned char>& rows, int level)
{
    static const std::uint32_t bufferSizes[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT,
                                                ISAL_DEF_LVL3_DEFAULT};
    std::vector<std::uint8_t> levelBuffer(bufferSizes[level]);
    std::vector<std::uint8_t> out(std::size_t(1) << 20);
    isal_zstream stream;
    const double start = threadCpu();
    isal_deflate_init(&stream);
    stream.level = std::uint32_t(level);
    stream.level_buf = levelBuffer.data();
    stream.level_buf_size = std::uint32_t(levelBuffer.size());
    stream.gzip_flag = IGZIP_ZLIB;
    std::size_t bytes = 0;
    constexpr std::size_t kPiece = std::size_t(256) << 10;
    for (std::size_t at = 0; at < rows.size(); at += kPiece) {
        stream.next_in = const_cast<unsigned char*>(rows.data() + at);
        stream.avail_in = std::uint32_t(std::min(kPiece, rows.size() - at));
        stream.end_of_stream = at + kPiece >= rows.size();
        do {
            stream.next_out = out.data();
            stream.avail_out = std::uint32_t(out.size());
            isal_deflate(&stream);
            bytes += out.size() - stream.avail_out;
        } while (stream.avail_in > 0 || (stream.end_of_stream && stream.internal_state.state != ZSTATE_END));
    }
    return {threadCpu() - start, bytes};
}

// Seconds and bytes of libdeflate at `level` on `rows`, a megabyte at a time
// (what a PNG writer holding one band would do; the pieces would still need
// joining into one stream, which libdeflate's whole-buffer calls do not give).
std::pair<double, std::size_t> compressLibdeflate(const std::vector<unsigned char>& rows, int level)
{
    constexpr std::size_t kPiece = std::size_t(1) << 20;
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    std::vector<unsigned char> out(libdeflate_deflate_compress_bound(compressor, kPiece));
    const double start = threadCpu();
    std::size_t bytes = 0;
    for (std::size_t at = 0; at < rows.size(); at += kPiece)
        bytes += libdeflate_deflate_compress(compressor, rows.data() + at, std::min(kPiece, rows.size() - at),
                                             out.data(), out.size());
    const double seconds = threadCpu() - start;
    libdeflate_free_compressor(compressor);
    return {seconds, bytes};
}

void filterTable(const std::string& jpegPath)
{
    std::ifstream file(jpegPath, std::ios::binary);
    const std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::uint32_t> pixels(std::size_t(kWidth) * kHeight);
    tjhandle decompressor = tjInitDecompress();
    double decode = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double start = threadCpu();
        tjDecompress2(decompressor, jpeg.data(), jpeg.size(), reinterpret_cast<unsigned char*>(pixels.data()), kWidth,
                      0, kHeight, TJPF_BGRX, 0);
        decode = std::min(decode, threadCpu() - start);
    }
    tjDestroy(decompressor);
    // Marked as the program marks at the default limit 225: packed colour
    // (blue highest) below the packed grey.
    const double limit = 225.0 * 65793.0;
    for (std::uint32_t& p : pixels) {
        const std::uint32_t r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        p = double(r + 256 * g + 65536 * b) < limit ? 0xff008000u : (p | 0xff000000u);
    }
    std::printf("bare TurboJPEG decode: %.3f s cpu; compressing the marked rows (cpu time / decode's, size):\n", decode);
    struct Choice {
        const char* name;
        int filters;
        int level;
        int strategy;
    };
    const Choice choices[] = {
        {"none, level 1", PNG_FILTER_NONE, 1, Z_DEFAULT_STRATEGY},
        {"sub, level 1", PNG_FILTER_SUB, 1, Z_DEFAULT_STRATEGY},
        {"up, level 1", PNG_FILTER_UP, 1, Z_DEFAULT_STRATEGY},
        {"paeth, level 1", PNG_FILTER_PAETH, 1, Z_DEFAULT_STRATEGY},
        {"sub, rle", PNG_FILTER_SUB, 1, Z_RLE},
        {"none, huffman only", PNG_FILTER_NONE, 1, Z_HUFFMAN_ONLY},
        {"sub, huffman only", PNG_FILTER_SUB, 1, Z_HUFFMAN_ONLY},
        {"up, huffman only", PNG_FILTER_UP, 1, Z_HUFFMAN_ONLY},
        {"sub, level 3", PNG_FILTER_SUB, 3, Z_DEFAULT_STRATEGY},
        {"all five, level 1", PNG_ALL_FILTERS, 1, Z_DEFAULT_STRATEGY},
        {"all five, level 6 (libpng's default)", PNG_ALL_FILTERS, 6, Z_DEFAULT_STRATEGY},
        {"none, rle", PNG_FILTER_NONE, 1, Z_RLE},
        {"up, rle", PNG_FILTER_UP, 1, Z_RLE},
        {"sub, level 2", PNG_FILTER_SUB, 2, Z_DEFAULT_STRATEGY},
        {"up, level 2", PNG_FILTER_UP, 2, Z_DEFAULT_STRATEGY},
    };
    for (bool ownRows : {false, true}) {
        std::printf(ownRows ? "rows turned into RGB bytes by the program:\n" : "rows turned into RGB by libpng:\n");
        for (const Choice& choice : choices) {
            const auto [seconds, bytes] = compress(pixels, choice.filters, choice.level, choice.strategy, ownRows);
            std::printf("  %-38s %6.2f  %6.1f MB\n", choice.name, seconds / decode, double(bytes) / 1e6);
        }
    }
    std::printf("the rows made once, then compressed by another library (filtering not timed):\n");
    for (bool sub : {false, true}) {
        const std::vector<unsigned char> rows = pngRows(pixels, sub);
        for (int level = 0; level <= 3; ++level) {
            const auto [seconds, bytes] = compressIsal(rows, level);
            std::printf("  %-38s %6.2f  %6.1f MB\n",
                        (std::string(sub ? "sub" : "none") + ", igzip level " + std::to_string(level)).c_str(),
                        seconds / decode, double(bytes) / 1e6);
        }
        for (int level = 1; level <= 2; ++level) {
            const auto [seconds, bytes] = compressLibdeflate(rows, level);
            std::printf("  %-38s %6.2f  %6.1f MB\n",
                        (std::string(sub ? "sub" : "none") + ", libdeflate level " + std::to_string(level)).c_str(),
                        seconds / decode, double(bytes) / 1e6);
        }
    }
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string folder = argc > 1 ? argv[1] : "/tmp/skotula-marked-bench";
    const std::string jpeg = prepareJpeg(folder);
    if (!std::getenv("SKOTULA_BENCH_FILTERS_ONLY"))
        programRatio(jpeg, folder);
    filterTable(jpeg);
    return 0;
}
