#include "png_decoder.h"

#include "band_writer.h"
#include "sample_scaling.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace decoding {
namespace {

// Rows handed to the sink at a time: about this many bytes of 32-bit pixels,
// and at least one row.
constexpr std::int64_t kPngBandBytes = std::int64_t(1) << 20;

// The file is read from the source in blocks of this size; libpng itself asks
// for a few bytes or a few kilobytes at a time.
constexpr std::size_t kReadBlockBytes = std::size_t(64) << 10;

// Chunk data libpng may allocate at once. Every ancillary chunk is skipped
// unread and IDAT is read in small pieces, so only PLTE (768 bytes) is held.
constexpr png_alloc_size_t kChunkMallocMax = 64 << 10;

// How the samples of one row lie in memory: either the stored row of the file
// or the compact form an interlaced picture is held in.
enum class RowKind {
    Indexed,  // 1/2/4/8-bit grey or palette index, packed, through the table
    GreyByte, // 8-bit grey, the first byte of every `stride`
    Grey16,   // 16-bit big-endian grey, the first two bytes of every `stride`
    Rgb8,     // 8-bit red, green, blue, the first three bytes of every `stride`
    Rgb16,    // 16-bit big-endian red, green, blue, first six bytes of `stride`
};

struct RowLayout {
    RowKind kind = RowKind::Indexed;
    int bits = 8;   // Indexed: bits per pixel
    int stride = 1; // other kinds: bytes per pixel

    std::size_t rowBytes(std::int64_t width) const
    {
        if (kind == RowKind::Indexed)
            return std::size_t((width * bits + 7) / 8);
        return std::size_t(width) * std::size_t(stride);
    }
};

std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }

// sample8From16 of every 16-bit sample, built once and then only read: in
// the row loops a lookup is a third faster than the arithmetic.
const std::uint8_t* scaled16()
{
    static const std::array<std::uint8_t, 65536> table = [] {
        std::array<std::uint8_t, 65536> t{};
        for (std::uint32_t v = 0; v < t.size(); ++v)
            t[v] = sample8From16(v);
        return t;
    }();
    return table.data();
}

constexpr std::uint32_t byteswap32(std::uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

std::uint32_t grey(std::uint32_t v) { return opaquePixel(v, v, v); }

// Converts one row to 32-bit pixels; false when a palette index lies beyond
// `indexCount`, the number of valid table entries.
bool convertRow(const std::uint8_t* in, std::uint32_t* out, std::int64_t width, const RowLayout& layout,
                const std::array<std::uint32_t, 256>& table, unsigned indexCount)
{
    const std::size_t s = std::size_t(layout.stride);
    const std::uint8_t* const s16 = scaled16();
    switch (layout.kind) {
    case RowKind::Indexed: {
        unsigned maxIndex = 0;
        if (layout.bits == 8) {
            for (std::int64_t x = 0; x < width; ++x) {
                const unsigned v = in[x];
                maxIndex = std::max(maxIndex, v);
                out[x] = table[v];
            }
        } else {
            const int bits = layout.bits;
            const int perByte = 8 / bits;
            const unsigned mask = (1u << bits) - 1u;
            for (std::int64_t x = 0; x < width; ++x) {
                const int shift = 8 - bits * (int(x % perByte) + 1);
                const unsigned v = (in[x / perByte] >> shift) & mask;
                maxIndex = std::max(maxIndex, v);
                out[x] = table[v];
            }
        }
        return maxIndex < indexCount;
    }
    case RowKind::GreyByte: {
        std::int64_t x = 0;
#if defined(__SSE2__)
        if (s == 1) {
            // Each grey byte g as the bytes g, g, g, 255 of its pixel.
            const __m128i opaque = _mm_set1_epi8(char(0xFF));
            for (; x + 16 <= width; x += 16) {
                const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
                const __m128i gg[2] = {_mm_unpacklo_epi8(g, g), _mm_unpackhi_epi8(g, g)};
                const __m128i ga[2] = {_mm_unpacklo_epi8(g, opaque), _mm_unpackhi_epi8(g, opaque)};
                auto* to = reinterpret_cast<__m128i*>(out + x);
                for (int half = 0; half < 2; ++half) {
                    _mm_storeu_si128(to + 2 * half, _mm_unpacklo_epi16(gg[half], ga[half]));
                    _mm_storeu_si128(to + 2 * half + 1, _mm_unpackhi_epi16(gg[half], ga[half]));
                }
            }
        }
#endif
        for (; x < width; ++x)
            out[x] = grey(in[std::size_t(x) * s]);
        return true;
    }
    case RowKind::Grey16:
        for (std::int64_t x = 0; x < width; ++x)
            out[x] = grey(s16[be16(in + std::size_t(x) * s)]);
        return true;
    case RowKind::Rgb8: {
        std::int64_t x = 0;
        if constexpr (std::endian::native == std::endian::little) {
            // Red, green, blue and the next byte as one word: half the time
            // of three byte loads. The last pixel's word would end past the
            // row, so it takes the byte path.
            for (; x + 1 < width; ++x) {
                std::uint32_t word;
                std::memcpy(&word, in + std::size_t(x) * s, 4);
                out[x] = 0xff000000u | (byteswap32(word) >> 8);
            }
        }
        for (; x < width; ++x) {
            const std::uint8_t* p = in + std::size_t(x) * s;
            out[x] = opaquePixel(p[0], p[1], p[2]);
        }
        return true;
    }
    case RowKind::Rgb16:
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint8_t* p = in + std::size_t(x) * s;
            out[x] = opaquePixel(s16[be16(p)], s16[be16(p + 2)], s16[be16(p + 4)]);
        }
        return true;
    }
    return false;
}

// The stored row layout of a file, and the compact one an interlaced picture
// is held in: the stored bits where they are at most a byte per pixel, 8-bit
// samples without alpha otherwise. Nothing is lost, since every pixel ends as
// 8-bit samples anyway.
RowLayout storedLayout(int colourType, int bitDepth)
{
    const int bytes = bitDepth / 8;
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
        if (bitDepth == 8)
            return {RowKind::GreyByte, 8, 1}; // no table: sixteen pixels a step
        return bitDepth == 16 ? RowLayout{RowKind::Grey16, 16, 2} : RowLayout{RowKind::Indexed, bitDepth, 1};
    case PNG_COLOR_TYPE_PALETTE:
        return {RowKind::Indexed, bitDepth, 1};
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return bitDepth == 16 ? RowLayout{RowKind::Grey16, 16, 4} : RowLayout{RowKind::GreyByte, 8, 2};
    case PNG_COLOR_TYPE_RGB:
        return {bitDepth == 16 ? RowKind::Rgb16 : RowKind::Rgb8, bitDepth, 3 * bytes};
    default: // PNG_COLOR_TYPE_RGB_ALPHA
        return {bitDepth == 16 ? RowKind::Rgb16 : RowKind::Rgb8, bitDepth, 4 * bytes};
    }
}

RowLayout compactLayout(const RowLayout& stored)
{
    switch (stored.kind) {
    case RowKind::Indexed:
        return stored;
    case RowKind::GreyByte:
    case RowKind::Grey16:
        return {RowKind::Indexed, 8, 1}; // through the grey table
    case RowKind::Rgb8:
    case RowKind::Rgb16:
        return {RowKind::Rgb8, 8, 3};
    }
    return stored;
}

// Copies the pixels of one row of an Adam7 pass (stored layout) into their
// places in a full row of the compact layout: pixel i goes to column
// `first + i * step`.
void scatterPassRow(const std::uint8_t* in, std::int64_t count, const RowLayout& stored, std::uint8_t* row,
                    std::int64_t first, std::int64_t step)
{
    const std::size_t s = std::size_t(stored.stride);
    const std::uint8_t* const s16 = scaled16();
    switch (stored.kind) {
    case RowKind::Indexed: {
        const int bits = stored.bits;
        const int perByte = 8 / bits;
        const unsigned mask = (1u << bits) - 1u;
        for (std::int64_t i = 0; i < count; ++i) {
            const unsigned v = (in[i / perByte] >> (8 - bits * (int(i % perByte) + 1))) & mask;
            const std::int64_t x = first + i * step;
            const int shift = 8 - bits * (int(x % perByte) + 1);
            std::uint8_t& target = row[x / perByte];
            target = std::uint8_t((target & ~(mask << shift)) | (v << shift));
        }
        return;
    }
    case RowKind::GreyByte:
        for (std::int64_t i = 0; i < count; ++i)
            row[first + i * step] = in[std::size_t(i) * s];
        return;
    case RowKind::Grey16:
        for (std::int64_t i = 0; i < count; ++i)
            row[first + i * step] = s16[be16(in + std::size_t(i) * s)];
        return;
    case RowKind::Rgb8:
        for (std::int64_t i = 0; i < count; ++i)
            std::memcpy(row + 3 * (first + i * step), in + std::size_t(i) * s, 3);
        return;
    case RowKind::Rgb16:
        for (std::int64_t i = 0; i < count; ++i) {
            const std::uint8_t* p = in + std::size_t(i) * s;
            std::uint8_t* q = row + 3 * (first + i * step);
            q[0] = s16[be16(p)];
            q[1] = s16[be16(p + 2)];
            q[2] = s16[be16(p + 4)];
        }
        return;
    }
}

struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

// Everything one decode holds. It lives in the frame of decodePng, outside
// the functions that call setjmp, so a longjmp out of libpng leaves it whole
// and its destructor frees what was allocated.
struct PngDecoding {
    ByteSource& source;
    PictureSink& sink;
    const DecodeLimits& limits;

    png_structp png = nullptr;
    png_infop info = nullptr;

    std::vector<std::uint8_t> block = std::vector<std::uint8_t>(kReadBlockBytes);
    std::size_t blockPos = 0;
    std::size_t blockEnd = 0;
    bool readFailed = false;
    bool endedEarly = false;
    bool headerRead = false;
    bool outOfMemory = false;

    // Set while rows are read: a libpng warning then concerns the image data
    // (a bad stream checksum, data left over) and refuses the file.
    bool readingPixels = false;
    // Fixed buffers: the handlers that fill them run inside libpng, where
    // nothing may throw.
    char errorText[160] = {};
    char pixelWarning[160] = {};
    // The refusal of a stage, kept here rather than in a local of the
    // function that called setjmp, which a longjmp would skip.
    std::string refusal;

    std::vector<std::uint8_t> storedRow;
    // An interlaced picture, in the compact layout. From calloc: fresh zero
    // pages that take memory only once rows are written into them, so a
    // hostile header whose data ends early costs little.
    std::unique_ptr<std::uint8_t, FreeDeleter> whole;

    PngDecoding(ByteSource& s, PictureSink& k, const DecodeLimits& l) : source(s), sink(k), limits(l) {}
    PngDecoding(const PngDecoding&) = delete;
    PngDecoding& operator=(const PngDecoding&) = delete;
    ~PngDecoding() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

PngDecoding& decodingOf(png_structp png) { return *static_cast<PngDecoding*>(png_get_error_ptr(png)); }

// libpng's error handler: keeps the message and returns to the setjmp of the
// running stage. No C++ object with a destructor lives in the frames it jumps
// over (libpng's own and readBytes).
void onError(png_structp png, png_const_charp message)
{
    PngDecoding& d = decodingOf(png);
    if (d.errorText[0] == 0 && message)
        std::snprintf(d.errorText, sizeof d.errorText, "%s", message);
    if (message && (std::strstr(message, "Out of memory") || std::strstr(message, "nsufficient memory")))
        d.outOfMemory = true;
    png_longjmp(png, 1);
}

// Warnings never reach stderr. While rows are read they are about the image
// data and refuse the file; otherwise they concern skipped ancillary chunks.
void onWarning(png_structp png, png_const_charp message)
{
    PngDecoding& d = decodingOf(png);
    if (d.readingPixels && d.pixelWarning[0] == 0)
        std::snprintf(d.pixelWarning, sizeof d.pixelWarning, "%s", message ? message : "warning");
}

// Serves libpng's small reads from blocks read from the source.
void readBytes(png_structp png, png_bytep into, size_t length)
{
    PngDecoding& d = *static_cast<PngDecoding*>(png_get_io_ptr(png));
    while (length > 0) {
        if (d.blockPos == d.blockEnd) {
            std::int64_t got = -1;
            try {
                got = d.source.read(d.block.data(), std::int64_t(d.block.size()));
            } catch (...) {
                got = -1;
            }
            if (got <= 0) {
                (got < 0 ? d.readFailed : d.endedEarly) = true;
                png_error(png, got < 0 ? "read error" : "the file ends early");
            }
            d.blockPos = 0;
            d.blockEnd = std::size_t(got);
        }
        const std::size_t n = std::min(length, d.blockEnd - d.blockPos);
        std::memcpy(into, d.block.data() + d.blockPos, n);
        d.blockPos += n;
        into += n;
        length -= n;
    }
}

std::string reasonFor(const PngDecoding& d)
{
    if (d.readFailed) {
        const std::string why = d.source.errorText();
        return "The PNG file could not be read" + (why.empty() ? std::string(".") : ": " + why);
    }
    if (d.endedEarly)
        return d.headerRead ? "The PNG file ends inside its image data: it is truncated."
                            : "The PNG file ends inside its header: it is truncated.";
    if (d.outOfMemory)
        return "There is not enough memory to decode the PNG picture.";
    const char* what = d.errorText[0] ? d.errorText : d.pixelWarning[0] ? d.pixelWarning : "unknown error";
    return std::string("The PNG file is damaged or incomplete (") + what + ").";
}

std::string tooLarge(std::int64_t width, std::int64_t height, std::int64_t maxPixels)
{
    const std::string limit =
        maxPixels >= 1000000 ? std::to_string(maxPixels / 1000000) + " million" : std::to_string(maxPixels);
    return "The picture claims " + std::to_string(width) + " × " + std::to_string(height) + " pixels, more than the " +
           limit + " pixels this program loads.";
}

const char* const kPaletteRefusal = "The PNG picture uses a colour its palette does not have.";

// What the header says, once png_read_info has returned.
struct Layouts {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool interlaced = false;
    RowLayout stored;
    RowLayout compact;
    std::array<std::uint32_t, 256> table{};
    unsigned indexCount = 256;
};

std::string streamRows(PngDecoding& d, const Layouts& l)
{
    const std::int64_t perBand = std::max<std::int64_t>(1, kPngBandBytes / (l.width * 4));
    for (std::int64_t first = 0; first < l.height; first += perBand) {
        const std::int64_t count = std::min(perBand, l.height - first);
        const RowBand band = d.sink.band(first, count);
        if (band.pixels == nullptr)
            return kNoMemoryForRows;
        for (std::int64_t r = 0; r < count; ++r) {
            png_read_row(d.png, d.storedRow.data(), nullptr);
            if (!convertRow(d.storedRow.data(), band.pixels + r * band.stride, l.width, l.stored, l.table,
                            l.indexCount))
                return kPaletteRefusal;
        }
        if (d.pixelWarning[0])
            return reasonFor(d);
        std::string refusal = d.sink.rowsDone(first, count);
        if (!refusal.empty())
            return refusal;
    }
    return {};
}

std::string deinterlaceRows(PngDecoding& d, const Layouts& l)
{
    const std::size_t compactRowBytes = l.compact.rowBytes(l.width);
    for (int pass = 0; pass < 7; ++pass) {
        const std::int64_t columns = PNG_PASS_COLS(std::uint32_t(l.width), pass);
        const std::int64_t rows = PNG_PASS_ROWS(std::uint32_t(l.height), pass);
        if (columns == 0 || rows == 0)
            continue; // libpng skips an empty pass too
        for (std::int64_t r = 0; r < rows; ++r) {
            png_read_row(d.png, d.storedRow.data(), nullptr);
            const std::int64_t y = PNG_ROW_FROM_PASS_ROW(r, pass);
            scatterPassRow(d.storedRow.data(), columns, l.stored, d.whole.get() + std::size_t(y) * compactRowBytes,
                           PNG_COL_FROM_PASS_COL(0, pass), std::int64_t(1) << PNG_PASS_COL_SHIFT(pass));
        }
    }
    if (d.pixelWarning[0])
        return reasonFor(d);

    const std::int64_t perBand = std::max<std::int64_t>(1, kPngBandBytes / (l.width * 4));
    for (std::int64_t first = 0; first < l.height; first += perBand) {
        const std::int64_t count = std::min(perBand, l.height - first);
        const RowBand band = d.sink.band(first, count);
        if (band.pixels == nullptr)
            return kNoMemoryForRows;
        for (std::int64_t r = 0; r < count; ++r)
            if (!convertRow(d.whole.get() + std::size_t(first + r) * compactRowBytes, band.pixels + r * band.stride,
                            l.width, l.compact, l.table, l.indexCount))
                return kPaletteRefusal;
        std::string refusal = d.sink.rowsDone(first, count);
        if (!refusal.empty())
            return refusal;
    }
    return {};
}

constexpr double kMaxDeflateRatio = 1033;

int channelsOf(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    default:
        return 4;
    }
}

// The bytes of filtered rows the compressed stream must give: each row of
// each Adam7 pass (or of the picture) with its filter byte. In floating
// point: a hostile header's sizes need not fit any integer product.
double filteredDataBytes(const Layouts& l, int bitsPerPixel)
{
    const auto rowBytes = [&](double columns) { return 1 + std::ceil(columns * bitsPerPixel / 8); };
    if (!l.interlaced)
        return double(l.height) * rowBytes(double(l.width));
    double bytes = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const double columns = PNG_PASS_COLS(std::uint32_t(l.width), pass);
        const double rows = PNG_PASS_ROWS(std::uint32_t(l.height), pass);
        if (columns > 0 && rows > 0)
            bytes += rows * rowBytes(columns);
    }
    return bytes;
}

// Reads the header and every row. Only `d` may be relied on after a longjmp
// back here, and no local with a destructor is alive across a libpng call
// (a longjmp does not run destructors).
std::string decodeImage(PngDecoding& d)
{
    if (setjmp(png_jmpbuf(d.png)))
        return reasonFor(d);

    png_set_read_fn(d.png, &d, readBytes);
    // libpng's own limits stand in the way of a valid file only; the size is
    // judged against limits.maxPixels below, before anything large exists.
    png_set_user_limits(d.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_cache_max(d.png, 1); // keep no ancillary chunk (0 would be no limit)
    png_set_chunk_malloc_max(d.png, kChunkMallocMax);
    // Every ancillary chunk is skipped (its CRC still read, a mismatch only a
    // warning): none may change a pixel, and none costs memory.
    png_set_keep_unknown_chunks(d.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    // Save the resolution, which the batch rows report.
    static const png_byte kPhys[] = {'p', 'H', 'Y', 's', '\0'};
    png_set_keep_unknown_chunks(d.png, PNG_HANDLE_CHUNK_AS_DEFAULT, kPhys, 1);
    // The palette indices are checked while converting, against the palette.
    png_set_check_for_invalid_index(d.png, -1);

    png_read_info(d.png, d.info);
    d.headerRead = true;

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(d.png, d.info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);

    Layouts l;
    l.width = width;
    l.height = height;
    l.interlaced = interlace != PNG_INTERLACE_NONE;
    l.stored = storedLayout(colourType, bitDepth);
    l.compact = compactLayout(l.stored);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int entries = 0;
        if (png_get_PLTE(d.png, d.info, &palette, &entries) == 0 || entries <= 0)
            return "The PNG file is damaged or incomplete (its palette is missing).";
        l.indexCount = unsigned(std::min(entries, 256));
        for (unsigned i = 0; i < l.indexCount; ++i)
            l.table[i] = opaquePixel(palette[i].red, palette[i].green, palette[i].blue);
    } else if (l.stored.kind == RowKind::Indexed) {
        for (unsigned v = 0; v < (1u << bitDepth); ++v)
            l.table[v] = grey(sample8FromBits(v, bitDepth));
    } else {
        for (unsigned v = 0; v < 256; ++v)
            l.table[v] = grey(v);
    }

    if (l.width < 1 || l.height < 1)
        return "The picture claims a size of " + std::to_string(l.width) + " × " + std::to_string(l.height) +
               " pixels, which is empty.";
    if (l.width > d.limits.maxPixels / l.height)
        return tooLarge(l.width, l.height, d.limits.maxPixels);

    // Deflate makes at most 1032 bytes from one: a file too short to hold
    // the filtered rows its header promises is cut short or lies, and is
    // refused as such before the sink is asked for memory (an interlaced
    // picture would otherwise ask for all of it).
    const std::int64_t fileBytes = d.source.size();
    const double filteredBytes = filteredDataBytes(l, bitDepth * channelsOf(colourType));
    if (fileBytes >= 0 && filteredBytes > double(fileBytes) * kMaxDeflateRatio + 4096)
        return "The PNG file is far too short for the " + std::to_string(l.width) + " × " + std::to_string(l.height)
               + " pixels its header claims: it is truncated.";

    PictureHeader header;
    header.width = l.width;
    header.height = l.height;
    png_uint_32 xDensity = 0, yDensity = 0;
    int densityUnit = 0;
    if (png_get_pHYs(d.png, d.info, &xDensity, &yDensity, &densityUnit) != 0) {
        if (densityUnit == PNG_RESOLUTION_METER && xDensity > 0 && yDensity > 0) {
            header.dpiX = double(xDensity) * kMetresPerInch;
            header.dpiY = double(yDensity) * kMetresPerInch;
            header.resolution = {Resolution::Unit::Metre, xDensity, 1, yDensity, 1};
        } else if (densityUnit == PNG_RESOLUTION_UNKNOWN) {
            header.resolution.unit = Resolution::Unit::Aspect;
        }
    }
    if (l.interlaced)
        header.wholePictureBytes = std::uint64_t(l.compact.rowBytes(l.width)) * std::uint64_t(l.height);
    // The row of stored samples, and libpng's own two (the row being
    // unfiltered and the one before it).
    header.wholePictureBytes += heldBeyondBands(3 * std::uint64_t(png_get_rowbytes(d.png, d.info)));
    header.wholePictureBytes += oversizedBandBytes(l.width);
    d.refusal = d.sink.start(header);
    if (!d.refusal.empty())
        return d.refusal;

    d.storedRow.resize(png_get_rowbytes(d.png, d.info));
    if (l.interlaced) {
        d.whole.reset(static_cast<std::uint8_t*>(std::calloc(std::size_t(header.wholePictureBytes), 1)));
        if (!d.whole)
            return "There is not enough memory to decode the PNG picture.";
    }
    d.readingPixels = true;
    d.refusal = l.interlaced ? deinterlaceRows(d, l) : streamRows(d, l);
    d.readingPixels = false;
    return d.refusal;
}

// Up to n bytes from the blocks, without libpng: the number read, short only
// at the end of the source or on a read error.
std::size_t readPlain(PngDecoding& d, std::uint8_t* into, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        if (d.blockPos == d.blockEnd) {
            const std::int64_t got = d.source.read(d.block.data(), std::int64_t(d.block.size()));
            if (got <= 0)
                break;
            d.blockPos = 0;
            d.blockEnd = std::size_t(got);
        }
        const std::size_t step = std::min(n - done, d.blockEnd - d.blockPos);
        if (into)
            std::memcpy(into + done, d.block.data() + d.blockPos, step);
        d.blockPos += step;
        done += step;
    }
    return done;
}

// What may follow the last row's data in IDAT chunks of its own and still
// be the end of the one compressed stream: libpng stops reading IDAT data
// once the rows are complete, and the end of the last deflate block, an
// empty block or two (an encoder's flush), and the 4-byte Adler-32 checksum
// may come in later chunks when an encoder cuts its data into small ones
// (down to a byte each). Image data for more rows than the header has would
// need more as soon as it holds more than a few bytes.
constexpr std::uint64_t kStreamEndBytes = 64;

// After the last row, whose reading checked the picture's data: walks the
// chunks that follow to IEND, then reads the source to its end. IDAT chunks
// straight after the rows hold the rest of the compressed stream, up to
// kStreamEndBytes in all; more IDAT data than that, or any IDAT data after
// another chunk, refuses the file (image data beyond the picture: the header
// and the data disagree). A missing or damaged IEND, a damaged ancillary
// chunk or stray bytes cannot change a pixel and are accepted.
std::string finishFile(PngDecoding& d)
{
    const char* const beyond = "The PNG file is damaged or incomplete (IDAT: image data after the end of the picture).";
    bool streamGoesOn = true; // no other chunk since the rows' IDAT chunks
    std::uint64_t streamEnd = 0;
    for (;;) {
        std::uint8_t header[8];
        if (readPlain(d, header, 8) < 8)
            return {};
        const std::uint32_t length = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                                     (std::uint32_t(header[2]) << 8) | header[3];
        const bool idat = std::memcmp(header + 4, "IDAT", 4) == 0;
        if (idat && length > 0) {
            streamEnd += length;
            if (!streamGoesOn || streamEnd > kStreamEndBytes)
                return beyond;
        }
        if (!idat)
            streamGoesOn = false;
        if (std::memcmp(header + 4, "IEND", 4) == 0)
            break;
        if (readPlain(d, nullptr, std::size_t(length) + 4) < std::size_t(length) + 4)
            return {};
    }
    while (readPlain(d, nullptr, kReadBlockBytes) == kReadBlockBytes) {
    }
    return {};
}

} // namespace

std::string decodePng(ByteSource& source, PictureSink& sink, const DecodeLimits& limits)
{
    try {
        PngDecoding d(source, sink, limits);
        d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, onError, onWarning);
        if (d.png)
            d.info = png_create_info_struct(d.png);
        if (!d.png || !d.info)
            return "There is not enough memory to decode the PNG picture.";
        std::string refusal = decodeImage(d);
        if (!refusal.empty())
            return refusal;
        return finishFile(d);
    } catch (const std::bad_alloc&) {
        return "There is not enough memory to decode the PNG picture.";
    }
}

} // namespace decoding
