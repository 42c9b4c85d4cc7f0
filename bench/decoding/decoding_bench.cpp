// Decoding as rows against the baselines it must beat, measured in one run:
//   yardstick: the file read whole, decoded into a fresh 32-bit buffer of
//              the whole picture (TurboJPEG for a JPEG; a plain conversion
//              for a BMP, hashed by a second read of the file as before),
//              then the core's scan over it;
//   ours:      the file source (hashing the bytes it hands out), the
//              decoder, and a sink that scans each band with the core in a
//              buffer it reuses, as the batch program's csv output does;
//   bare:      libjpeg's scanline decode of the same file into one reused
//              band, nothing else (djpeg to /dev/null, in process).
// Only the ratios mean anything. Runs are interleaved, so load from other
// processes touches all alike; the fastest and the median run are shown.
//
//   decoding_bench [megapixels]                 timing (default 24)
//   decoding_bench --write <dir> <megapixels>   writes picture.jpg and picture.bmp
//   decoding_bench --write-bilevel <file> <side> a 1-bit BMP, side × side

#include "decoding/file_source.h"
#include "decoding/picture_decoder.h"
#include "measure/dark_scan.h"

#include <jpeglib.h>
#include <openssl/evp.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kLimitColor = 8388608.0; // a mid grey: about half the pixels dark

// Photograph-like content: smooth light with soft edges and a little sensor
// noise, so that the JPEG compresses to a realistic size (not noise, not flat).
std::vector<unsigned char> photoLikeRgb(int width, int height)
{
    std::vector<unsigned char> rgb(std::size_t(width) * std::size_t(height) * 3);
    std::uint32_t noise = 2463534242u;
    for (int y = 0; y < height; ++y) {
        unsigned char* row = rgb.data() + std::size_t(y) * std::size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const int grain = int(noise & 31) - 15;
            const int shade = ((x / 97 + y / 61) % 3) * 40;
            row[3 * x + 0] = (unsigned char)std::clamp(60 + x * 120 / width + shade + grain, 0, 255);
            row[3 * x + 1] = (unsigned char)std::clamp(90 + y * 100 / height + shade / 2 + grain, 0, 255);
            row[3 * x + 2] = (unsigned char)std::clamp(150 - x * 60 / width + y * 40 / height + grain, 0, 255);
        }
    }
    return rgb;
}

void put16(std::vector<unsigned char>& b, int at, std::uint32_t v)
{
    b[at] = (unsigned char)v;
    b[at + 1] = (unsigned char)(v >> 8);
}
void put32(std::vector<unsigned char>& b, int at, std::uint32_t v)
{
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

std::vector<unsigned char> bmpHeader(std::int64_t width, std::int64_t height, int bits, std::int64_t stride)
{
    const int paletteBytes = bits <= 8 ? 4 << bits : 0;
    std::vector<unsigned char> header(std::size_t(54 + paletteBytes), 0);
    header[0] = 'B';
    header[1] = 'M';
    const std::uint64_t fileSize = 54 + paletteBytes + std::uint64_t(stride) * std::uint64_t(height);
    put32(header, 2, fileSize > 0xFFFFFFFFu ? 0 : std::uint32_t(fileSize));
    put32(header, 10, std::uint32_t(54 + paletteBytes));
    put32(header, 14, 40);
    put32(header, 18, std::uint32_t(width));
    put32(header, 22, std::uint32_t(height));
    put16(header, 26, 1);
    put16(header, 28, std::uint32_t(bits));
    if (bits == 1) {
        put32(header, 54, 0x000000);
        put32(header, 58, 0xFFFFFF);
    }
    return header;
}

bool writePictures(const std::string& dir, int width, int height)
{
    const std::vector<unsigned char> rgb = photoLikeRgb(width, height);
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    const bool compressed =
        tjCompress2(compressor, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &jpegSize, TJSAMP_420, 90, 0) == 0;
    std::ofstream(dir + "/picture.jpg", std::ios::binary).write(reinterpret_cast<char*>(jpeg), std::streamsize(jpegSize));
    tjFree(jpeg);
    tjDestroy(compressor);

    // A 24-bit BMP, bottom-up as most writers store it.
    const std::int64_t stride = (std::int64_t(width) * 3 + 3) / 4 * 4;
    std::ofstream bmp(dir + "/picture.bmp", std::ios::binary);
    const std::vector<unsigned char> header = bmpHeader(width, height, 24, stride);
    bmp.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    std::vector<unsigned char> row(std::size_t(stride), 0);
    for (int y = height - 1; y >= 0; --y) {
        const unsigned char* source = rgb.data() + std::size_t(y) * std::size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            row[std::size_t(3 * x)] = source[3 * x + 2];
            row[std::size_t(3 * x + 1)] = source[3 * x + 1];
            row[std::size_t(3 * x + 2)] = source[3 * x];
        }
        bmp.write(reinterpret_cast<const char*>(row.data()), std::streamsize(stride));
    }
    return compressed && bool(bmp);
}

// A side × side 1-bit BMP of stripes: black where (x / 7 + y / 5) is even.
bool writeBilevel(const std::string& path, std::int64_t side)
{
    const std::int64_t stride = (side + 31) / 32 * 4;
    std::ofstream bmp(path, std::ios::binary);
    const std::vector<unsigned char> header = bmpHeader(side, side, 1, stride);
    bmp.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    std::vector<unsigned char> row(std::size_t(stride), 0);
    for (std::int64_t y = 0; y < side; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (std::int64_t x = 0; x < side; ++x)
            if ((x / 7 + y / 5) % 2)
                row[std::size_t(x / 8)] |= (unsigned char)(0x80 >> (x % 8));
        bmp.write(reinterpret_cast<const char*>(row.data()), std::streamsize(stride));
    }
    return bool(bmp);
}

std::vector<unsigned char> readWhole(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::vector<unsigned char> bytes(std::filesystem::file_size(path));
    if (!file || std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        std::abort();
    std::fclose(file);
    return bytes;
}

void sha256(const unsigned char* bytes, std::size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes, size, digest, &length, EVP_sha256(), nullptr);
}

std::uint64_t scanWhole(std::uint32_t* pixels, int width, int height)
{
    const measure::PixelRows rows{pixels, width, width, height};
    return measure::markDarkPixels(rows, kLimitColor).dark;
}

// The yardstick for a JPEG: file read whole and hashed, TurboJPEG into a
// fresh 32-bit buffer, the core's scan.
void yardstickJpeg(const std::string& path, bool hash)
{
    const std::vector<unsigned char> jpeg = readWhole(path);
    if (hash)
        sha256(jpeg.data(), jpeg.size());
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourSpace = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), (unsigned long)jpeg.size(), &width, &height, &subsampling,
                            &colourSpace)
        != 0)
        std::abort();
    std::unique_ptr<std::uint32_t[]> pixels(new std::uint32_t[std::size_t(width) * std::size_t(height)]);
    if (tjDecompress2(handle, jpeg.data(), (unsigned long)jpeg.size(), reinterpret_cast<unsigned char*>(pixels.get()),
                      width, 0, height, TJPF_BGRA, TJFLAG_STOPONWARNING)
        != 0)
        std::abort();
    tjDestroy(handle);
    scanWhole(pixels.get(), width, height);
}

// The yardstick for a 24-bit BMP as the program measured it before: rows
// read in large pieces into a fresh 32-bit buffer, scanned, then the file
// read a second time to hash it.
void yardstickBmp(const std::string& path, bool hash)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    unsigned char header[54];
    if (std::fread(header, 1, 54, file) != 54)
        std::abort();
    const int width = int(header[18] | header[19] << 8 | header[20] << 16 | header[21] << 24);
    const int height = int(header[22] | header[23] << 8 | header[24] << 16 | header[25] << 24);
    const std::size_t stride = (std::size_t(width) * 3 + 3) / 4 * 4;
    std::unique_ptr<std::uint32_t[]> pixels(new std::uint32_t[std::size_t(width) * std::size_t(height)]);
    std::vector<unsigned char> piece(stride * std::max<std::size_t>(1, (512 * 1024) / stride));
    const std::size_t rowsPerPiece = piece.size() / stride;
    for (int y = 0; y < height;) {
        const std::size_t rows = std::min<std::size_t>(rowsPerPiece, std::size_t(height - y));
        if (std::fread(piece.data(), stride, rows, file) != rows)
            std::abort();
        for (std::size_t r = 0; r < rows; ++r, ++y) {
            std::uint32_t* out = pixels.get() + std::size_t(height - 1 - y) * std::size_t(width);
            const unsigned char* in = piece.data() + r * stride;
            for (int x = 0; x < width; ++x)
                out[x] = 0xFF000000u | std::uint32_t(in[3 * x + 2]) << 16 | std::uint32_t(in[3 * x + 1]) << 8 | in[3 * x];
        }
    }
    std::fclose(file);
    scanWhole(pixels.get(), width, height);
    if (hash) {
        const std::vector<unsigned char> again = readWhole(path);
        sha256(again.data(), again.size());
    }
}

// The batch program's sink: each band scanned in one reused buffer.
class ScanningSink final : public decoding::PictureSink {
public:
    std::string start(const decoding::PictureHeader& header) override
    {
        m_width = header.width;
        return {};
    }
    decoding::RowBand band(std::int64_t, std::int64_t count) override
    {
        if (m_band.size() < std::size_t(count * m_width))
            m_band.resize(std::size_t(count * m_width));
        return {m_band.data(), std::ptrdiff_t(m_width)};
    }
    std::string rowsDone(std::int64_t, std::int64_t count) override
    {
        const measure::PixelRows rows{m_band.data(), std::ptrdiff_t(m_width), int(m_width), int(count)};
        m_dark += measure::markDarkPixels(rows, kLimitColor).dark;
        return {};
    }

private:
    std::int64_t m_width = 0;
    std::vector<std::uint32_t> m_band;
    std::uint64_t m_dark = 0;
};

ScanningSink& reusedSink()
{
    static ScanningSink sink;
    return sink;
}

void ours(const std::string& path, bool hash)
{
    decoding::FileSource file;
    if (!file.open(path).empty())
        std::abort();
    if (hash)
        file.startHashing();
    if (!decoding::decodePicture(file, reusedSink(), decoding::kStreamingLimits).ok())
        std::abort();
    if (hash && !file.finishHash())
        std::abort();
}

// libjpeg alone: the file through stdio, every row into one reused band.
void bareLibjpeg(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRA;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    static std::vector<std::uint32_t> band;
    const int rows = 16;
    band.resize(std::size_t(info.output_width) * rows);
    JSAMPROW pointers[rows];
    for (int r = 0; r < rows; ++r)
        pointers[r] = reinterpret_cast<JSAMPROW>(band.data() + std::size_t(r) * info.output_width);
    while (info.output_scanline < info.output_height)
        jpeg_read_scanlines(&info, pointers, rows);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
}

struct Contender {
    const char* name;
    std::function<void()> run;
    std::vector<double> milliseconds;
};

double fastest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void race(const char* title, std::vector<Contender> contenders, int rounds)
{
    for (Contender& c : contenders)
        c.run(); // warms the page cache and the libraries
    for (int round = 0; round < rounds; ++round)
        for (Contender& c : contenders) {
            const auto start = std::chrono::steady_clock::now();
            c.run();
            c.milliseconds.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    const double baselineFastest = fastest(contenders[0].milliseconds);
    const double baselineMedian = median(contenders[0].milliseconds);
    std::printf("%-40s fastest        median\n", title);
    for (const Contender& c : contenders)
        std::printf("  %-36s %7.1f ms %5.2f  %7.1f ms %5.2f\n", c.name, fastest(c.milliseconds),
                    fastest(c.milliseconds) / baselineFastest, median(c.milliseconds),
                    median(c.milliseconds) / baselineMedian);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--write") {
        const int megapixels = std::atoi(argv[3]);
        const int width = megapixels >= 100 ? 12000 : 6000;
        const int height = int(std::int64_t(megapixels) * 1000000 / width);
        return writePictures(argv[2], width, height) ? 0 : 1;
    }
    if (argc == 4 && std::string(argv[1]) == "--write-bilevel")
        return writeBilevel(argv[2], std::atoll(argv[3])) ? 0 : 1;

    const int megapixels = argc > 1 ? std::atoi(argv[1]) : 24;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "skotula-decoding-bench";
    std::filesystem::create_directories(dir);
    if (!writePictures(dir.string(), 6000, megapixels * 1000000 / 6000))
        return 1;
    const std::string jpeg = (dir / "picture.jpg").string();
    const std::string bmp = (dir / "picture.bmp").string();
    std::printf("%d MP: JPEG %.1f MB, BMP %.1f MB\n", megapixels, double(std::filesystem::file_size(jpeg)) / 1e6,
                double(std::filesystem::file_size(bmp)) / 1e6);
    const int rounds = 11;
    race("JPEG against the yardstick",
         {{"yardstick: TurboJPEG whole + scan", [&] { yardstickJpeg(jpeg, false); }, {}},
          {"yardstick + sha256", [&] { yardstickJpeg(jpeg, true); }, {}},
          {"ours, rows + scan + sha256 (csv)", [&] { ours(jpeg, true); }, {}},
          {"ours, rows + scan (table)", [&] { ours(jpeg, false); }, {}}},
         rounds);
    race("JPEG against a bare libjpeg decode",
         {{"bare libjpeg to a reused band", [&] { bareLibjpeg(jpeg); }, {}},
          {"ours, rows + scan + sha256 (csv)", [&] { ours(jpeg, true); }, {}},
          {"ours, rows + scan (table)", [&] { ours(jpeg, false); }, {}}},
         rounds);
    race("BMP (24-bit) against the yardstick",
         {{"yardstick: whole + scan, hash reread", [&] { yardstickBmp(bmp, true); }, {}},
          {"yardstick without the hash", [&] { yardstickBmp(bmp, false); }, {}},
          {"ours, rows + scan + sha256 (csv)", [&] { ours(bmp, true); }, {}},
          {"ours, rows + scan (table)", [&] { ours(bmp, false); }, {}}},
         rounds);
    std::filesystem::remove_all(dir);
    return 0;
}
