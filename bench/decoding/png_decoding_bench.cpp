// The PNG decoder against a bare libpng decode of the same file, in one run:
//   ours:     decodePng from memory into a sink that scans each band (sums a
//             byte of every pixel) and hands the same band buffer out again;
//   baseline: png_read_image from memory into a plain buffer of the stored
//             rows, allocated once and reused (no conversion, no scan).
// Both read the file from the same bytes in memory. Only the ratio means
// anything; times are the thread's CPU time, rounds are interleaved so that
// load elsewhere (shared caches) touches both alike, and the fastest and the
// median round of each are shown.
//
//   png_decoding_bench <dir> [megapixels] [rounds]
// writes <dir>/rgb8.png and <dir>/rgb16.png (photograph-like, libpng's
// default compression) unless they are there, then times both.
//   /usr/bin/time -v png_decoding_bench --decode <file>
// decodes one file, read through a 64 KiB stdio buffer, into the scanning
// sink: its peak memory (a non-interlaced picture's does not grow with the
// height).

#include "decoding/memory_source.h"
#include "decoding/png_decoder.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Smooth light with soft edges and a little sensor noise: compresses like a
// photograph, neither like noise nor like a flat picture.
std::uint32_t sampleAt(int x, int y, int c, int width, int height, std::uint32_t noise)
{
    const int grain = int(noise & 31) - 15;
    const int shade = ((x / 97 + y / 61) % 3) * 40;
    const int base[3] = {60 + x * 120 / width + shade, 90 + y * 100 / height + shade / 2,
                         150 - x * 60 / width + y * 40 / height};
    return std::uint32_t(std::clamp((base[c] << 8) + grain * 64, 0, 65535));
}

bool writePicture(const std::string& path, int width, int height, int bitDepth)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> row(std::size_t(width) * 3 * std::size_t(bitDepth / 8));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), bitDepth, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::uint32_t noise = 2463534242u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t v = sampleAt(x, y, c, width, height, noise);
                if (bitDepth == 16) {
                    row[std::size_t(x * 6 + c * 2)] = png_byte(v >> 8);
                    row[std::size_t(x * 6 + c * 2 + 1)] = png_byte(v);
                } else {
                    row[std::size_t(x * 3 + c)] = png_byte(v >> 8);
                }
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Scans every band it receives and reuses one band buffer.
class ScanningSink final : public decoding::PictureSink {
public:
    std::string start(const decoding::PictureHeader& header) override
    {
        m_width = header.width;
        m_sum = 0;
        return {};
    }
    decoding::RowBand band(std::int64_t, std::int64_t count) override
    {
        if (m_band.size() < std::size_t(m_width * count))
            m_band.resize(std::size_t(m_width * count));
        return {m_band.data(), std::ptrdiff_t(m_width)};
    }
    std::string rowsDone(std::int64_t, std::int64_t count) override
    {
        std::uint64_t sum = 0;
        for (std::size_t i = 0, n = std::size_t(m_width * count); i < n; ++i)
            sum += (m_band[i] >> 8) & 0xffu;
        m_sum += sum;
        return {};
    }
    std::uint64_t sum() const { return m_sum; }

private:
    std::int64_t m_width = 0;
    std::vector<std::uint32_t> m_band;
    std::uint64_t m_sum = 0;
};

struct MemoryReader {
    const std::string* bytes;
    std::size_t position;
};

void readFromMemory(png_structp png, png_bytep into, size_t length)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (reader->position + length > reader->bytes->size())
        png_error(png, "read past the end");
    std::memcpy(into, reader->bytes->data() + reader->position, length);
    reader->position += length;
}

// The yardstick: the plain libpng way into one buffer of the stored rows.
bool bareDecode(const std::string& file, std::vector<png_byte>& pixels, std::vector<png_bytep>& rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&file, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, readFromMemory);
    png_read_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const std::size_t height = png_get_image_height(png, info);
    pixels.resize(rowBytes * height);
    rows.resize(height);
    for (std::size_t y = 0; y < height; ++y)
        rows[y] = pixels.data() + y * rowBytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// A file read front to back, for the peak-memory run.
class StdioSource final : public decoding::ByteSource {
public:
    explicit StdioSource(const char* path) : m_file(std::fopen(path, "rb")) {}
    ~StdioSource() override
    {
        if (m_file)
            std::fclose(m_file);
    }
    std::int64_t read(void* into, std::int64_t n) override
    {
        if (!m_file)
            return -1;
        const std::size_t got = std::fread(into, 1, std::size_t(n), m_file);
        return got == 0 && std::ferror(m_file) ? -1 : std::int64_t(got);
    }
    std::int64_t size() const override { return -1; }
    std::string errorText() const override { return "cannot read the file"; }

private:
    std::FILE* m_file;
};

// The CPU time of this thread: both decodes run on it alone, and time spent
// waiting for a core that other processes hold is not counted.
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double seconds(const std::function<void()>& work)
{
    const double start = cpuSeconds();
    work();
    return cpuSeconds() - start;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <dir> [megapixels] [rounds]\n", argv[0]);
        return 2;
    }
    if (argc == 3 && std::strcmp(argv[1], "--decode") == 0) {
        StdioSource source(argv[2]);
        ScanningSink sink;
        const std::string reason = decoding::decodePng(source, sink, decoding::kStreamingLimits);
        std::printf("%s (checksum %llu)\n", reason.empty() ? "decoded" : reason.c_str(),
                    static_cast<unsigned long long>(sink.sum()));
        return reason.empty() ? 0 : 1;
    }
    const std::string dir = argv[1];
    const double megapixels = argc > 2 ? std::atof(argv[2]) : 24.0;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
    const int width = int(std::lround(std::sqrt(megapixels * 1e6 * 3 / 2)));
    const int height = int(std::lround(megapixels * 1e6 / width));

    for (int bitDepth : {8, 16}) {
        const std::string path = dir + "/rgb" + std::to_string(bitDepth) + "_" + std::to_string(width) + "x" +
                                 std::to_string(height) + ".png";
        std::string file = readFile(path);
        if (file.empty()) {
            std::printf("writing %s\n", path.c_str());
            if (!writePicture(path, width, height, bitDepth)) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
            file = readFile(path);
        }

        std::vector<png_byte> pixels;
        std::vector<png_bytep> rows;
        ScanningSink sink;
        std::vector<double> ours, bare, paired;
        bool ok = true;
        for (int round = 0; round <= rounds; ++round) {
            const double b = seconds([&] { ok = bareDecode(file, pixels, rows) && ok; });
            const double o = seconds([&] {
                decoding::MemorySource source(file);
                ok = decoding::decodePng(source, sink, decoding::kStreamingLimits).empty() && ok;
            });
            if (round > 0) { // the first round warms the caches and the buffers
                bare.push_back(b);
                ours.push_back(o);
                paired.push_back(o / b);
            }
        }
        if (!ok) {
            std::fprintf(stderr, "a decode failed\n");
            return 1;
        }
        std::printf("RGB %2d-bit %dx%d (%.1f MB file, checksum %llu):\n", bitDepth, width, height,
                    double(file.size()) / 1e6, static_cast<unsigned long long>(sink.sum()));
        std::printf("  bare libpng  fastest %.3f s  median %.3f s CPU\n", *std::min_element(bare.begin(), bare.end()),
                    median(bare));
        std::printf("  decodePng    fastest %.3f s  median %.3f s CPU\n", *std::min_element(ours.begin(), ours.end()),
                    median(ours));
        std::printf("  ratio        fastest/fastest %.3f  median of the rounds' ratios %.3f\n",
                    *std::min_element(ours.begin(), ours.end()) / *std::min_element(bare.begin(), bare.end()),
                    median(paired));
    }
    return 0;
}
