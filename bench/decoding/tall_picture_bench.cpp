// What a row costs beyond its pixels: the PNG and TIFF decoders on a picture
// one pixel wide and N rows tall against a square picture of the same N
// pixels, both 8-bit grey with Deflate (PNG; TIFF with libtiff's default
// strip of 8 KiB), decoded from memory into a sink that reuses one band.
// The ratio tall / square is the figure: 1 would mean a row costs only its
// pixels. For PNG also libpng alone reading the tall picture's rows: the
// part of a row's cost that is libpng's own. Peak memory is the process's, pictures included. Runs are
// interleaved; the fastest of each is shown.
//
//   tall_picture_bench [megapixels] [rounds]        (defaults 20 and 3)

#include "decoding/memory_source.h"
#include "decoding/png_decoder.h"
#include "decoding/tiff_decoder.h"

#include <png.h>
#include <tiffio.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Grey values that compress like a scan, not like a flat field.
std::uint8_t sample(std::int64_t i)
{
    // Each value is i·7 plus 13 for every full 512 samples, kept to its low byte: i = 1 gives 7,
    // and i = 512 gives (3584 + 13) & 0xff = 13. Adjacent pixels therefore differ by a steady step
    // that shifts every 512 samples.
    return std::uint8_t((i * 7 + (i >> 9) * 13) & 0xff);
}

// This is the write callback given to png_set_write_fn. It appends each chunk libpng emits to the
// std::string passed as the io pointer, so the whole PNG is built in memory with no file or flush
// step.
void appendBytes(png_structp png, png_bytep data, size_t n)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

std::string writePng(std::int64_t width, std::int64_t height)
{
    std::string file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Any libpng error during the write jumps back here and ends the process with status 1, so the
    // caller always gets a complete file.
    if (setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "libpng refused to write\n");
        std::exit(1);
    }
    png_set_write_fn(png, &file, appendBytes, nullptr);
    // This lifts libpng's per-dimension user limits so that the tall picture, one pixel wide and
    // 20,000,000 rows by default, is accepted.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    // The sample index is y·width + x, so the tall and the square picture carry the same sequence
    // of grey values in raster order and differ only in their shape.
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x)
            row[std::size_t(x)] = sample(y * width + x);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

// libtiff writes to a path, so the picture goes through a scratch file, is read back into a string
// and the file is deleted. This lets both calls in main reuse one path in turn.
std::string writeTiff(const std::string& path, std::int64_t width, std::int64_t height)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // libtiff picks the rows per strip for this width. For the one-pixel-wide picture that is far
    // more rows per strip than for the square one.
    const std::uint32_t rows = TIFFDefaultStripSize(tiff, 0);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows);
    std::vector<std::uint8_t> strip(std::size_t(width) * rows);
    for (std::int64_t top = 0, index = 0; top < height; top += rows, ++index) {
        // The last strip can hold fewer rows than the others, so only the remaining rows are
        // filled and encoded. The index top·width + i continues the same raster sequence as
        // writePng.
        const std::int64_t count = std::min<std::int64_t>(rows, height - top);
        for (std::int64_t i = 0; i < count * width; ++i)
            strip[std::size_t(i)] = sample(top * width + i);
        // The byte count is count·width because each pixel is one 8-bit grey sample.
        TIFFWriteEncodedStrip(tiff, std::uint32_t(index), strip.data(), tmsize_t(count * width));
    }
    TIFFClose(tiff);
    std::FILE* in = std::fopen(path.c_str(), "rb");
    std::string file;
    char buffer[1 << 16];
    // The file is read back in 64 KiB pieces until fread returns 0.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        file.append(buffer, n);
    std::fclose(in);
    std::remove(path.c_str());
    return file;
}

// Every band is handed the same buffer, with a stride of the picture's width. The buffer grows to
// the largest band asked for and never shrinks, and the public bands field counts the calls.
class ReusedBandSink final : public decoding::PictureSink {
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
        ++bands;
        return {m_band.data(), std::ptrdiff_t(m_width)};
    }
    // This does nothing with the rows, so the timing covers the decoder alone.
    std::string rowsDone(std::int64_t, std::int64_t) override { return {}; }
    std::int64_t bands = 0;

private:
    std::int64_t m_width = 0;
    std::vector<std::uint32_t> m_band;
};

// This holds the in-memory file and a read cursor for libpng's read callback.
struct ReadState {
    const std::string* file;
    std::size_t at = 0;
};

void readBytes(png_structp png, png_bytep into, size_t n)
{
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    // A request past the end raises a libpng error. That error jumps to the setjmp in
    // bareLibpngSeconds, which exits.
    if (state->at + n > state->file->size())
        png_error(png, "short");
    std::memcpy(into, state->file->data() + state->at, n);
    state->at += n;
}

// libpng alone: every row read into one buffer, nothing converted. What a
// row costs in libpng itself (an inflate call and the unfiltering).
double bareLibpngSeconds(const std::string& file)
{
    // The clock starts before the read structs are created, so libpng's setup is counted along
    // with the rows. This is wall time from steady_clock.
    const auto start = std::chrono::steady_clock::now();
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    ReadState state{&file};
    if (setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "libpng failed\n");
        std::exit(1);
    }
    png_set_read_fn(png, &state, readBytes);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);
    // A single row buffer of png_get_rowbytes bytes, 1 for the tall picture, is overwritten by
    // every png_read_row call.
    std::vector<std::uint8_t> row(png_get_rowbytes(png, info));
    const png_uint_32 height = png_get_image_height(png, info);
    for (png_uint_32 y = 0; y < height; ++y)
        png_read_row(png, row.data(), nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using Decoder = std::string (*)(decoding::ByteSource&, decoding::PictureSink&, const decoding::DecodeLimits&);

// The source and the sink are built before the clock starts, so only the decode call is timed. A
// failed decode exits with its reason.
double seconds(Decoder decode, const std::string& file)
{
    decoding::MemorySource source(file);
    ReusedBandSink sink;
    const auto start = std::chrono::steady_clock::now();
    const std::string failure = decode(source, sink, decoding::kStreamingLimits);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!failure.empty()) {
        std::fprintf(stderr, "a decode failed: %s\n", failure.c_str());
        std::exit(1);
    }
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    const double megapixels = argc > 1 ? std::atof(argv[1]) : 20;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::int64_t pixels = std::llround(megapixels * 1e6);
    // side is the rounded square root. For 20 megapixels that is 4472, so the square holds
    // 19,998,784 pixels, slightly fewer than the tall picture; the per-pixel figures divide by
    // side·side to account for this.
    const std::int64_t side = std::llround(std::sqrt(double(pixels)));
    // Passing a null handler silences libtiff's warnings.
    TIFFSetWarningHandler(nullptr);
    struct Case {
        const char* name;
        Decoder decode;
        std::string tall, square;
    };
    // The process id in the name keeps concurrent runs from writing to the same scratch file.
    const std::string scratch = "/tmp/tall_picture_bench_" + std::to_string(::getpid()) + ".tif";
    std::vector<Case> cases;
    // All four pictures are built before any timing and stay in memory until the end, which is why
    // they show up in the reported peak memory.
    cases.push_back({"PNG", decoding::decodePng, writePng(1, pixels), writePng(side, side)});
    cases.push_back({"TIFF", decoding::decodeTiff, writeTiff(scratch, 1, pixels), writeTiff(scratch, side, side)});
    std::printf("1 x %lld against %lld x %lld grey pixels, %d rounds\n", static_cast<long long>(pixels),
                static_cast<long long>(side), static_cast<long long>(side), rounds);
    for (const Case& c : cases) {
        std::vector<double> tall, square, bare;
        // Each round runs the tall, square and, for PNG, bare decodes back to back, so that load
        // elsewhere affects all of them alike.
        for (int r = 0; r < rounds; ++r) {
            tall.push_back(seconds(c.decode, c.tall));
            square.push_back(seconds(c.decode, c.square));
            // The PNG case is recognised by its decoder's function pointer; only PNG gets the bare
            // libpng run.
            if (c.decode == decoding::decodePng)
                bare.push_back(bareLibpngSeconds(c.tall));
        }
        // Only the fastest round of each is reported.
        const double t = *std::min_element(tall.begin(), tall.end());
        const double s = *std::min_element(square.begin(), square.end());
        // The ratio is the cost per pixel of the tall picture over that of the square. With t = 2
        // s and s = 0.5 s at 20,000,000 pixels each, that is 100 ns over 25 ns, giving 4.
        std::printf("%-5s tall %8.1f ms (%5.1f ns a row, file %6.2f MB, %6.2f s per MB)   square %8.1f ms "
                    "(%5.2f ns a pixel, %6.3f s per MB)   ratio tall / square %.2f\n",
                    c.name, t * 1e3, t * 1e9 / double(pixels), double(c.tall.size()) / 1e6, t / (double(c.tall.size()) / 1e6),
                    s * 1e3, s * 1e9 / double(side * side), s / (double(c.square.size()) / 1e6),
                    (t / double(pixels)) / (s / double(side * side)));
        if (!bare.empty()) {
            const double b = *std::min_element(bare.begin(), bare.end());
            std::printf("      tall, bare libpng rows %8.1f ms (%5.1f ns a row)   ratio decodePng / bare %.2f\n", b * 1e3,
                        b * 1e9 / double(pixels), t / b);
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB.
    std::printf("peak memory %.1f MiB (pictures in memory included)\n", double(usage.ru_maxrss) / 1024);
    return 0;
}
