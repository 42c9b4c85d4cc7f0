#include "tiff_decoder.h"

#include "band_writer.h"
#include "jpeg_stream_facts.h"
#include "picture_decoder.h"
#include "sample_scaling.h"
#include "tiff_directories.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <stdexcept>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SKOTULA_TIFF_SSSE3 1
#endif

namespace decoding {
namespace {

// A strip up to this size (decoded) is read whole; a larger one row by row.
constexpr std::int64_t kWholeStripBytes = std::int64_t(8) << 20;
// The bands handed to the sink from strips: about this many bytes of pixels,
// so that a band the sink scans right after is still in the processor's
// cache (measured: bands of 4 MiB made decoding and scanning an uncompressed
// picture about a quarter slower than bands of 256 KiB).
constexpr std::int64_t kStripBandBytes = std::int64_t(256) << 10;
// No codec we accept makes more than this many bytes from one byte of the
// file: Deflate stays below 1032, LZW below 1400 (4093 codes of 12 bits make
// at most 8 MB), and a JPEG block of 64 pixels costs at least 2 bits, even
// subsampled below 700. Generous, so a real file is never refused by it.
constexpr double kMaxCompressionRatio = 4096;
// libtiff's own allocations (raw strips read from the file, offset arrays).
constexpr tmsize_t kMaxLibtiffAllocation = tmsize_t(1) << 30;
// libtiff stops counting a file's directories at 2^20 (it keeps each one's
// offset to find loops); past that the chain is counted from the file.
constexpr std::int64_t kLibtiffDirectoryStop = std::int64_t(1) << 20;

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...)
{
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// The state libtiff's client procedures and handlers see: one per decode, so
// parallel decodes share nothing.
struct Client {
    ByteSource* source = nullptr;
    std::int64_t size = 0;
    std::int64_t position = 0;
    std::string readError;
    std::string error;        // libtiff's first error, or a libjpeg warning
    std::string skippedTag;   // libtiff's first error about a tag it went on without
    bool opening = false;
    bool countingPages = false; // errors about later pages do not matter
    bool outOfMemory = false;   // an error came but could not be kept
};

tmsize_t readProc(thandle_t handle, void* into, tmsize_t n)
{
    auto* client = static_cast<Client*>(handle);
    const std::int64_t got = client->source->readAt(client->position, into, n);
    if (got < 0) {
        try {
            if (client->readError.empty())
                client->readError = client->source->errorText();
        } catch (...) {
            client->outOfMemory = true;
        }
        return -1;
    }
    client->position += got;
    return got;
}

tmsize_t writeProc(thandle_t, void*, tmsize_t)
{
    return -1;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* client = static_cast<Client*>(handle);
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = client->position;
    else if (whence == SEEK_END)
        base = client->size;
    // Offsets past 2^63 are wrapped negative ones (SEEK_CUR/SEEK_END).
    const auto delta = static_cast<std::int64_t>(offset);
    if ((delta > 0 && base > INT64_MAX - delta) || base + delta < 0)
        return toff_t(-1);
    client->position = base + delta;
    return toff_t(client->position);
}

const char* const kNoPalette =
    "The TIFF picture is a palette picture without its colour map: the colours of its pixels are not in the file.";

int closeProc(thandle_t)
{
    return 0;
}

toff_t sizeProc(thandle_t handle)
{
    return toff_t(static_cast<Client*>(handle)->size);
}

int mapProc(thandle_t, void**, toff_t*)
{
    return 0;
}

void unmapProc(thandle_t, void*, toff_t) {}

int errorHandler(TIFF*, void* user, const char* module, const char* pattern, va_list args)
{
    auto* client = static_cast<Client*>(user);
    // While reading the directory, libtiff reports a tag it cannot read (an
    // unknown one of an unknown type, say) as an error and goes on without
    // it; the tags the pixels depend on make the opening fail instead.
    const bool tagSkipped = client->opening && module && std::strcmp(module, "TIFFFetchNormalTag") == 0;
    std::string& kept = tagSkipped ? client->skippedTag : client->error;
    if (kept.empty() && !client->countingPages) {
        char text[400];
        std::vsnprintf(text, sizeof text, pattern, args);
        // Nothing may be thrown through libtiff's C frames.
        try {
            kept = std::string(module && *module ? module : "libtiff") + ": " + text;
        } catch (...) {
            kept.clear();
            client->outOfMemory = true;
        }
    }
    return 1; // handled: libtiff's process-wide handlers stay silent
}

int warningHandler(TIFF*, void* user, const char* module, const char* pattern, va_list args)
{
    // libjpeg warns, and goes on with invented values, when a strip's data is
    // cut short or corrupt; libtiff passes those on under this module name.
    // Every other warning (an unknown tag, a guessed default) leaves the
    // pixels as the file has them.
    if (module && std::strcmp(module, "JPEGLib") == 0)
        return errorHandler(nullptr, user, module, pattern, args);
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

enum class Colour { Grey, Palette, Rgb, Cmyk };

// Where one row's samples lie: channel c of pixel x is sample
// x * stride + first[c] of row[c] (contiguous: the same row, first = c;
// separate planes: one row per channel, first = 0).
struct RowSamples {
    const std::uint8_t* row[4] = {};
    int first[4] = {};
};

template <int Bits>
inline std::uint32_t sampleAt(const std::uint8_t* row, std::int64_t index, int bits)
{
    if constexpr (Bits == 8) {
        return row[index];
    } else if constexpr (Bits == 16) {
        std::uint16_t value;
        std::memcpy(&value, row + 2 * index, 2);
        return value;
    } else {
        // Packed, most significant bit first (libtiff has already reversed
        // a FillOrder 2 file), at most 16 bits, so at most 3 bytes.
        const std::uint64_t bit = std::uint64_t(index) * std::uint64_t(bits);
        const std::uint8_t* p = row + bit / 8;
        const int shift = int(bit % 8);
        const int bytes = (shift + bits + 7) / 8;
        std::uint32_t word = 0;
        for (int i = 0; i < bytes; ++i)
            word = (word << 8) | p[i];
        return (word >> (bytes * 8 - shift - bits)) & ((std::uint32_t(1) << bits) - 1u);
    }
}

// The two commonest rows, 8-bit RGB and 8-bit grey, are where the time goes
// for an uncompressed picture: four pixels per byte shuffle where the
// processor has one. Each returns how many pixels it converted; the caller
// does the rest one by one.
#ifdef SKOTULA_TIFF_SSSE3
__attribute__((target("ssse3"))) std::int64_t rgb8RowsSsse3(const std::uint8_t* in, std::int64_t n, std::uint32_t* out)
{
    // Bytes of pixel i in the output word 0xffRRGGBB (little-endian B, G, R, A).
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
    std::int64_t x = 0;
    // Each load reads 16 bytes for 12: stop while 4 more are in the row.
    for (; 3 * x + 16 <= 3 * n; x += 4) {
        const __m128i rgb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(_mm_shuffle_epi8(rgb, order), opaque));
    }
    return x;
}

__attribute__((target("ssse3"))) std::int64_t grey8RowsSsse3(const std::uint8_t* in, std::int64_t n, std::uint32_t* out)
{
    const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
    const __m128i spread[4] = {
        _mm_setr_epi8(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1),
        _mm_setr_epi8(4, 4, 4, -1, 5, 5, 5, -1, 6, 6, 6, -1, 7, 7, 7, -1),
        _mm_setr_epi8(8, 8, 8, -1, 9, 9, 9, -1, 10, 10, 10, -1, 11, 11, 11, -1),
        _mm_setr_epi8(12, 12, 12, -1, 13, 13, 13, -1, 14, 14, 14, -1, 15, 15, 15, -1)};
    std::int64_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m128i grey = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        for (int i = 0; i < 4; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4 * i),
                             _mm_or_si128(_mm_shuffle_epi8(grey, spread[i]), opaque));
    }
    return x;
}

const bool kHasSsse3 = [] {
    __builtin_cpu_init(); // this may run before libgcc's own initialiser
    return __builtin_cpu_supports("ssse3") != 0;
}();
#endif

std::int64_t rgb8Rows(const std::uint8_t* in, std::int64_t n, std::uint32_t* out)
{
#ifdef SKOTULA_TIFF_SSSE3
    if (kHasSsse3)
        return rgb8RowsSsse3(in, n, out);
#endif
    (void)in, (void)n, (void)out;
    return 0;
}

std::int64_t grey8Rows(const std::uint8_t* in, std::int64_t n, std::uint32_t* out)
{
#ifdef SKOTULA_TIFF_SSSE3
    if (kHasSsse3)
        return grey8RowsSsse3(in, n, out);
#endif
    (void)in, (void)n, (void)out;
    return 0;
}

class Converter {
public:
    Colour colour = Colour::Grey;
    int bits = 8;
    int stride = 1;
    std::uint32_t max = 255;
    std::vector<std::uint8_t> scale;     // sample → 8 bits (grey: inverted for MinIsWhite)
    std::vector<std::uint32_t> palette;  // index → pixel
    bool identity = false;               // 8-bit grey, MinIsBlack: scale changes nothing

    void convert(const RowSamples& s, std::int64_t n, std::uint32_t* out) const
    {
        if (bits == 8)
            convertAs<8>(s, n, out);
        else if (bits == 16)
            convertAs<16>(s, n, out);
        else
            convertAs<0>(s, n, out);
    }

private:
    template <int Bits>
    void convertAs(const RowSamples& s, std::int64_t n, std::uint32_t* out) const
    {
        const std::uint8_t* lut = scale.data();
        switch (colour) {
        case Colour::Grey:
            if (Bits == 8 && stride == 1) {
                const std::int64_t done = identity ? grey8Rows(s.row[0], n, out) : 0;
                for (std::int64_t x = done; x < n; ++x) {
                    const std::uint32_t v = lut[s.row[0][x]];
                    out[x] = opaquePixel(v, v, v);
                }
                return;
            }
            for (std::int64_t x = 0; x < n; ++x) {
                const std::uint32_t v = lut[sampleAt<Bits>(s.row[0], x * stride + s.first[0], bits)];
                out[x] = opaquePixel(v, v, v);
            }
            return;
        case Colour::Palette:
            for (std::int64_t x = 0; x < n; ++x)
                out[x] = palette[sampleAt<Bits>(s.row[0], x * stride + s.first[0], bits)];
            return;
        case Colour::Rgb:
            if (Bits == 8 && stride == 3 && s.row[0] == s.row[2]) {
                const std::int64_t done = rgb8Rows(s.row[0], n, out);
                const std::uint8_t* p = s.row[0] + 3 * done;
                for (std::int64_t x = done; x < n; ++x, p += 3)
                    out[x] = opaquePixel(p[0], p[1], p[2]);
                return;
            }
            for (std::int64_t x = 0; x < n; ++x) {
                const std::int64_t i = x * stride;
                out[x] = opaquePixel(lut[sampleAt<Bits>(s.row[0], i + s.first[0], bits)],
                                     lut[sampleAt<Bits>(s.row[1], i + s.first[1], bits)],
                                     lut[sampleAt<Bits>(s.row[2], i + s.first[2], bits)]);
            }
            return;
        case Colour::Cmyk: {
            // Light left by ink c over black k: (max − c)(max − k) / max², in 8 bits, rounded
            // half up, exact in 64-bit integers.
            const std::uint64_t den = std::uint64_t(max) * max;
            const auto light = [&](std::uint32_t c, std::uint32_t k) {
                const std::uint64_t num = std::uint64_t(max - c) * (max - k) * 255u;
                return std::uint32_t((2 * num + den) / (2 * den));
            };
            for (std::int64_t x = 0; x < n; ++x) {
                const std::int64_t i = x * stride;
                const std::uint32_t k = sampleAt<Bits>(s.row[3], i + s.first[3], bits);
                out[x] = opaquePixel(light(sampleAt<Bits>(s.row[0], i + s.first[0], bits), k),
                                     light(sampleAt<Bits>(s.row[1], i + s.first[1], bits), k),
                                     light(sampleAt<Bits>(s.row[2], i + s.first[2], bits), k));
            }
            return;
        }
        }
    }
};

const char* photometricName(int photometric)
{
    switch (photometric) {
    case PHOTOMETRIC_MASK: return "transparency mask";
    case PHOTOMETRIC_SEPARATED: return "separated inks other than CMYK";
    case PHOTOMETRIC_YCBCR: return "YCbCr without JPEG compression";
    case PHOTOMETRIC_CIELAB: return "CIE L*a*b*";
    case PHOTOMETRIC_ICCLAB: return "ICC L*a*b*";
    case PHOTOMETRIC_ITULAB: return "ITU L*a*b*";
    case PHOTOMETRIC_CFA: return "colour filter array (raw sensor data)";
    case PHOTOMETRIC_LOGL: return "LogL";
    case PHOTOMETRIC_LOGLUV: return "LogLuv";
    default: return "unknown";
    }
}

class TiffReader {
public:
    TiffReader(ByteSource& source, PictureSink& sink, const DecodeLimits& limits)
        : m_sink(sink), m_limits(limits)
    {
        m_client.source = &source;
    }

    std::string run()
    {
        ByteSource& source = *m_client.source;
        if (!source.canReadAt() || source.size() < 0)
            return "A TIFF picture can only be read from a file that allows jumping to any place "
                   "in it, which this one does not.";
        m_client.size = source.size();

        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options)
            return "There is not enough memory to read the TIFF file.";
        TIFFOpenOptionsSetErrorHandlerExtR(options, errorHandler, &m_client);
        TIFFOpenOptionsSetWarningHandlerExtR(options, warningHandler, &m_client);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibtiffAllocation);
        m_client.opening = true;
        m_tiff.reset(TIFFClientOpenExt("TIFF", "r", &m_client, readProc, writeProc, seekProc, closeProc,
                                       sizeProc, mapProc, unmapProc, options));
        m_client.opening = false;
        TIFFOpenOptionsFree(options);
        if (!m_tiff && m_client.error.empty())
            m_client.error = m_client.skippedTag;
        if (!m_tiff || failed())
            return damaged();

        // Counted while the first page is the current one.
        const int pages = countPages();
        if (m_limits.page > 0) {
            if (m_limits.page >= pages)
                return missingPageText(pages, m_limits.page + 1);
            if (m_limits.page >= kLibtiffDirectoryStop)
                return format("The TIFF file's page %lld lies past the %lld pages this program reads.",
                              static_cast<long long>(m_limits.page) + 1,
                              static_cast<long long>(kLibtiffDirectoryStop));
            if (!TIFFSetDirectory(m_tiff.get(), tdir_t(m_limits.page)) || failed())
                return damaged();
            m_directory = TIFFCurrentDirOffset(m_tiff.get());
        }

        if (std::string refusal = readLayout(); !refusal.empty())
            return refusal;

        PictureHeader header;
        header.width = m_width;
        header.height = m_height;
        header.pages = pages;
        header.wholePictureBytes = m_heldBytes;
        readResolution(header);
        if (std::string refusal = m_sink.start(header); !refusal.empty())
            return refusal;
        return m_tiled ? readTiles() : readStrips();
    }

private:
    // Whether libtiff or libjpeg reported damage (or it could not be kept).
    bool failed() const { return !m_client.error.empty() || m_client.outOfMemory; }

    std::string damaged() const
    {
        if (m_client.outOfMemory)
            return "There is not enough memory to decode the TIFF picture.";
        if (!m_client.readError.empty())
            return "The TIFF file could not be read: " + m_client.readError;
        if (!m_client.error.empty())
            return "The TIFF file is damaged or incomplete (" + m_client.error + ").";
        return "The TIFF file is damaged or incomplete.";
    }

    // ResolutionUnit 2 (the default): inch; 3: centimetre; 1: an aspect only.
    void readResolution(PictureHeader& header)
    {
        float x = 0;
        float y = 0;
        std::uint16_t unit = RESUNIT_INCH;
        TIFF* tiff = m_tiff.get();
        TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
        readExactResolution(header, unit);
        if (!TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y)
            || !(x > 0) || !(y > 0) || !std::isfinite(x) || !std::isfinite(y)
            || (unit != RESUNIT_INCH && unit != RESUNIT_CENTIMETER))
            return;
        const double perInch = unit == RESUNIT_CENTIMETER ? kCentimetresPerInch : 1.0;
        header.dpiX = double(x) * perInch;
        header.dpiY = double(y) * perInch;
    }

    // The fractions as stored: libtiff hands them out as floats, rounded.
    void readExactResolution(PictureHeader& header, std::uint16_t unit)
    {
        if (unit == RESUNIT_NONE) {
            header.resolution.unit = Resolution::Unit::Aspect;
            return;
        }
        if (unit != RESUNIT_INCH && unit != RESUNIT_CENTIMETER)
            return;
        const TiffDirectories stored(*m_client.source, m_directory);
        const auto x = stored.firstRational(TIFFTAG_XRESOLUTION);
        const auto y = stored.firstRational(TIFFTAG_YRESOLUTION);
        if (!x || !y || x->first == 0 || x->second == 0 || y->first == 0 || y->second == 0)
            return;
        header.resolution = {unit == RESUNIT_CENTIMETER ? Resolution::Unit::Centimetre : Resolution::Unit::Inch,
                             x->first, x->second, y->first, y->second};
    }

    int countPages()
    {
        // Reads only each directory's entry count and link (libtiff stops at a
        // link that loops back); the first page stays the current one.
        m_client.countingPages = true;
        std::int64_t pages = TIFFNumberOfDirectories(m_tiff.get());
        m_client.countingPages = false;
        if (pages >= kLibtiffDirectoryStop)
            pages = std::max(pages, TiffDirectories(*m_client.source).countDirectories());
        return int(std::clamp<std::int64_t>(pages, 1, INT32_MAX));
    }

    std::string readLayout()
    {
        TIFF* tiff = m_tiff.get();
        std::uint32_t width = 0, height = 0;
        std::uint16_t bits = 1, samples = 1, sampleFormat = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
        std::uint16_t compression = COMPRESSION_NONE, photometric = 0, inkSet = INKSET_CMYK;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
        const bool hasPhotometric = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        m_width = width;
        m_height = height;
        m_uncompressed = compression == COMPRESSION_NONE;

        switch (compression) {
        case COMPRESSION_NONE:
        case COMPRESSION_PACKBITS:
        case COMPRESSION_LZW:
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
        case COMPRESSION_JPEG:
            break;
        case COMPRESSION_OJPEG:
            return "The TIFF picture uses old-style JPEG compression, which this program does not read.";
        default: {
            const TIFFCodec* codec = TIFFFindCODEC(compression);
            return format("The TIFF picture is compressed with %s (method %u), which this program "
                          "does not read.",
                          codec ? codec->name : "an unknown method", unsigned(compression));
        }
        }
        if (sampleFormat == SAMPLEFORMAT_IEEEFP)
            return "The TIFF picture has floating-point samples, which this program does not read.";
        if (sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_VOID)
            return "The TIFF picture has signed or complex samples, which this program does not read.";
        if (bits > 16)
            return format("The TIFF picture has %u bits per sample; this program reads at most 16.",
                          unsigned(bits));
        if (bits < 1)
            return "The TIFF picture claims 0 bits per sample.";
        if (!hasPhotometric)
            return "The TIFF picture does not say how its samples make colours.";
        if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE)
            return "The TIFF picture has an unknown sample layout.";
        m_separate = planar == PLANARCONFIG_SEPARATE && samples > 1;

        // libtiff reads a palette picture of 8 or more bits without its colour
        // map as grey (or RGB): the file's own tags say otherwise.
        if (photometric != PHOTOMETRIC_PALETTE) {
            const TiffDirectories stored(*m_client.source, m_directory);
            if (stored.firstValue(TIFFTAG_PHOTOMETRIC) == PHOTOMETRIC_PALETTE && !stored.firstHasTag(TIFFTAG_COLORMAP))
                return kNoPalette;
        }

        int channels = 1;
        Converter& c = m_converter;
        switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            c.colour = Colour::Grey;
            break;
        case PHOTOMETRIC_PALETTE:
            c.colour = Colour::Palette;
            break;
        case PHOTOMETRIC_RGB:
            c.colour = Colour::Rgb;
            channels = 3;
            break;
        case PHOTOMETRIC_SEPARATED:
            if (inkSet != INKSET_CMYK)
                return format("The TIFF picture uses the colour model %s, which this program does not read.",
                              photometricName(photometric));
            c.colour = Colour::Cmyk;
            channels = 4;
            break;
        case PHOTOMETRIC_YCBCR:
            if (compression != COMPRESSION_JPEG)
                return format("The TIFF picture uses the colour model %s, which this program does not read.",
                              photometricName(photometric));
            if (m_separate || samples != 3 || bits != 8)
                return "The TIFF picture stores JPEG-compressed YCbCr in a layout this program does not read.";
            // libjpeg upsamples and converts to RGB, as for a JPEG file.
            if (!TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
                return damaged();
            c.colour = Colour::Rgb;
            channels = 3;
            break;
        default:
            return format("The TIFF picture uses the colour model %s (%u), which this program does not read.",
                          photometricName(photometric), unsigned(photometric));
        }
        if (samples < channels)
            return format("The TIFF picture has %u samples per pixel, too few for its colour model.",
                          unsigned(samples));
        if (m_width < 1 || m_height < 1)
            return format("The picture claims a size of %lld × %lld pixels, which is empty.",
                          static_cast<long long>(m_width), static_cast<long long>(m_height));
        if (m_width > m_limits.maxPixels / m_height)
            return format("The picture claims %lld × %lld pixels, more than the %lld million pixels "
                          "this program loads.",
                          static_cast<long long>(m_width), static_cast<long long>(m_height),
                          static_cast<long long>(m_limits.maxPixels / 1000000));

        c.bits = bits;
        c.max = (std::uint32_t(1) << bits) - 1u;
        c.stride = m_separate ? 1 : samples;
        m_planes = m_separate ? channels : 1;
        for (int i = 0; i < channels; ++i)
            m_first[i] = m_separate ? 0 : i;
        m_planeSamples = m_separate ? 1 : samples;

        if (c.colour == Colour::Palette) {
            std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
            if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
                return kNoPalette;
            c.palette.resize(std::size_t(c.max) + 1);
            for (std::size_t i = 0; i < c.palette.size(); ++i)
                c.palette[i] = opaquePixel(sample8From16(red[i]), sample8From16(green[i]), sample8From16(blue[i]));
        } else if (c.colour != Colour::Cmyk) {
            c.scale.resize(std::size_t(c.max) + 1);
            const bool inverted = photometric == PHOTOMETRIC_MINISWHITE;
            for (std::uint32_t v = 0; v <= c.max; ++v)
                c.scale[v] = sample8FromBits(inverted ? c.max - v : v, bits);
            c.identity = bits == 8 && !inverted;
        }

        m_rowBytes = (m_width * m_planeSamples * bits + 7) / 8;
        m_tiled = TIFFIsTiled(tiff);
        // The file must hold what the header promises, at the best ratio its
        // codec allows (checked in floating point: a hostile header's sizes
        // overflow 64 bits).
        double decodedBytes = 0;
        if (m_tiled) {
            std::uint32_t tileWidth = 0, tileHeight = 0;
            TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
            TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
            if (tileWidth < 1 || tileHeight < 1)
                return "The TIFF picture claims tiles of no size.";
            m_tileWidth = tileWidth;
            m_tileHeight = tileHeight;
            m_tileRowBytes = (m_tileWidth * m_planeSamples * bits + 7) / 8;
            const std::int64_t across = (m_width + m_tileWidth - 1) / m_tileWidth;
            const std::int64_t down = (m_height + m_tileHeight - 1) / m_tileHeight;
            decodedBytes = double(across) * double(down) * double(m_tileRowBytes) * double(m_tileHeight);
        } else {
            std::uint32_t rowsPerStrip = 0;
            TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
            m_rowsPerStrip = std::clamp<std::int64_t>(rowsPerStrip, 1, m_height);
            decodedBytes = double(m_rowBytes) * double(m_height);
        }
        const double ratio = compression == COMPRESSION_NONE ? 1 : kMaxCompressionRatio;
        if (decodedBytes * m_planes > double(m_client.size) * ratio + 4096)
            return format("The TIFF file is far too short for the %lld × %lld pixels its header claims: "
                          "it is truncated or damaged.",
                          static_cast<long long>(m_width), static_cast<long long>(m_height));

        if (m_tiled) {
            if (TIFFTileRowSize64(tiff) != std::uint64_t(m_tileRowBytes)
                || TIFFTileSize64(tiff) != std::uint64_t(m_tileRowBytes * m_tileHeight))
                return "The TIFF picture's tile layout is inconsistent.";
            const std::int64_t tiles = ((m_width + m_tileWidth - 1) / m_tileWidth)
                                       * ((m_height + m_tileHeight - 1) / m_tileHeight) * m_planes;
            if (TIFFNumberOfTiles(tiff) < std::uint64_t(tiles))
                return "The TIFF picture has fewer tiles than its size needs.";
            // Tiles too tall for a band of a few megabytes across the picture
            // are decoded a row of tiles at a time and handed on in bands.
            m_holdTileRow = m_tileHeight > kLargestPlannedBandBytes / (m_width * 4);
            const std::uint64_t tilesHeld = m_holdTileRow ? std::uint64_t((m_width + m_tileWidth - 1) / m_tileWidth) : 1;
            m_heldBytes += heldBeyondBands(std::uint64_t(m_tileRowBytes * m_tileHeight) * tilesHeld * std::uint64_t(m_planes));
        } else {
            if (TIFFScanlineSize64(tiff) != std::uint64_t(m_rowBytes))
                return "The TIFF picture's row layout is inconsistent.";
            m_stripsPerPlane = (m_height + m_rowsPerStrip - 1) / m_rowsPerStrip;
            if (TIFFNumberOfStrips(tiff) < std::uint64_t(m_stripsPerPlane * m_planes))
                return "The TIFF picture has fewer strips than its size needs.";
            if (m_separate && m_rowBytes * m_rowsPerStrip > kWholeStripBytes)
                m_heldBytes = std::uint64_t(m_rowBytes * m_rowsPerStrip * m_planes);
            else if (m_rowBytes * m_rowsPerStrip > kWholeStripBytes)
                m_heldBytes = heldBeyondBands(std::uint64_t(m_rowBytes)); // the row read at a time
        }
        m_heldBytes += oversizedBandBytes(m_width);
        // libtiff reads each strip or tile whole from the file before it
        // decodes it (a file of one huge compressed strip is held whole).
        std::uint64_t largestChunk = 0;
        const std::uint32_t chunks = m_tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
        for (std::uint32_t i = 0; i < chunks; ++i)
            largestChunk = std::max(largestChunk, TIFFGetStrileByteCount(tiff, i));
        largestChunk = std::min(largestChunk, std::uint64_t(m_client.size));
        if (largestChunk > std::uint64_t(kWholeStripBytes))
            m_heldBytes += largestChunk;
        if (compression == COMPRESSION_JPEG)
            return checkJpegChunks();
        if (m_uncompressed)
            return checkUncompressedChunks();
        return {};
    }

    // JPEG strips and tiles keep the bounds a JPEG file has: a progressive
    // one holds its coefficients while libjpeg decodes it (counted with what
    // the decoder holds), and its scans may not ask for more work than the
    // limits allow. Read from the markers before anything is decoded.
    std::string checkJpegChunks()
    {
        TIFF* tiff = m_tiff.get();
        const std::uint32_t chunks = m_tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
        std::uint64_t coefficientBytes = 0;
        for (std::uint32_t i = 0; i < chunks; ++i) {
            const std::uint64_t offset = TIFFGetStrileOffset(tiff, i);
            const std::uint64_t count = TIFFGetStrileByteCount(tiff, i);
            if (offset == 0 || count == 0 || offset >= std::uint64_t(m_client.size)
                || count > std::uint64_t(m_client.size) - offset)
                continue; // refused when it is read
            const std::optional<JpegStreamFacts> facts = readJpegStreamFacts(*m_client.source, offset, count);
            if (!facts || !facts->progressive)
                continue;
            coefficientBytes = std::max(coefficientBytes, facts->coefficientBytes);
            if (facts->blockVisits > facts->pictureBlocks * std::uint64_t(m_limits.maxProgressiveWorkFactor))
                return format("The TIFF picture's %s %u is a progressive JPEG that asks for more than %d passes "
                              "over its pixels in its %d scans, far more work than any real picture needs: it is "
                              "damaged or made to stall.",
                              m_tiled ? "tile" : "strip", unsigned(i), m_limits.maxProgressiveWorkFactor, facts->scans);
        }
        m_heldBytes += coefficientBytes;
        return {};
    }

    // libtiff reads an uncompressed strip's rows from its offset whatever its
    // byte count says, and replaces byte counts it finds implausible by the
    // rows' size. Where a writer cut a strip short and went on with the next,
    // the rows would then be read partly from the next strip: refused when
    // the rows of one strip or tile run into the start of another.
    std::string checkUncompressedChunks() const
    {
        TIFF* tiff = m_tiff.get();
        const std::uint32_t chunks = m_tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> spans; // offset, end of its rows
        spans.reserve(chunks);
        for (std::uint32_t i = 0; i < chunks; ++i) {
            const std::uint64_t offset = TIFFGetStrileOffset(tiff, i);
            if (offset == 0)
                continue; // refused when it is read
            std::int64_t bytes = m_tileRowBytes * m_tileHeight;
            if (!m_tiled) {
                const std::int64_t firstRow = (i % std::uint64_t(m_stripsPerPlane)) * m_rowsPerStrip;
                bytes = std::min(m_rowsPerStrip, m_height - firstRow) * m_rowBytes;
            }
            spans.emplace_back(offset, offset + std::uint64_t(bytes));
        }
        std::sort(spans.begin(), spans.end());
        for (std::size_t i = 1; i < spans.size(); ++i)
            if (spans[i - 1].second > spans[i].first)
                return format("The TIFF file is damaged: its uncompressed %s overlap, so one is shorter than "
                              "its rows.",
                              m_tiled ? "tiles" : "strips");
        return {};
    }

    // Refuses a strip or tile that the file does not hold.
    std::string checkChunk(std::uint32_t index, const char* kind) const
    {
        TIFF* tiff = m_tiff.get();
        int error = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, index, &error);
        const std::uint64_t count = TIFFGetStrileByteCountWithErr(tiff, index, &error);
        if (error)
            return damaged();
        if (offset == 0 || count == 0)
            return format("The TIFF file is damaged: its %s %u has no data.", kind, unsigned(index));
        if (offset >= std::uint64_t(m_client.size) || count > std::uint64_t(m_client.size) - offset)
            return format("The TIFF file ends inside its %s %u: it is truncated.", kind, unsigned(index));
        return {};
    }

    std::string failedChunk(std::uint32_t index, const char* kind) const
    {
        if (failed() || !m_client.readError.empty())
            return damaged();
        return format("The TIFF file is damaged: its %s %u could not be decoded.", kind, unsigned(index));
    }

    RowSamples rowSamples(const std::vector<std::vector<std::uint8_t>>& buffers, std::int64_t offset) const
    {
        RowSamples s;
        for (int c = 0; c < 4; ++c) {
            s.row[c] = buffers[m_separate ? std::min<std::size_t>(c, buffers.size() - 1) : 0].data() + offset;
            s.first[c] = m_first[c];
        }
        return s;
    }

    std::int64_t bandRows() const { return std::max<std::int64_t>(1, kStripBandBytes / (m_width * 4)); }

    std::string readStrips()
    {
        TIFF* tiff = m_tiff.get();
        const std::int64_t stripBytes = m_rowBytes * m_rowsPerStrip;
        if (!m_separate && stripBytes > kWholeStripBytes)
            return readScanlines();
        std::vector<std::vector<std::uint8_t>> buffers(static_cast<std::size_t>(m_planes));
        for (auto& buffer : buffers)
            buffer.resize(std::size_t(stripBytes));
        const std::int64_t bandHeight = bandRows();
        RowBand band;
        std::int64_t bandFirst = 0, bandCount = 0; // bandCount 0: no band open
        for (std::int64_t strip = 0; strip < m_stripsPerPlane; ++strip) {
            const std::int64_t firstRow = strip * m_rowsPerStrip;
            const std::int64_t rows = std::min(m_rowsPerStrip, m_height - firstRow);
            const tmsize_t bytes = tmsize_t(rows * m_rowBytes);
            for (int plane = 0; plane < m_planes; ++plane) {
                const auto index = std::uint32_t(strip + plane * m_stripsPerPlane);
                if (std::string refusal = checkChunk(index, "strip"); !refusal.empty())
                    return refusal;
                const tmsize_t got = TIFFReadEncodedStrip(tiff, index, buffers[std::size_t(plane)].data(), bytes);
                if (got != bytes || failed())
                    return failedChunk(index, "strip");
            }
            // Bands of about kStripBandBytes whatever the strips' height: a
            // band may gather many small strips or end inside a large one.
            // Where rows follow each other without padding both in the strip
            // and in the band, the rows of the strip that fall in one band
            // are converted as one long row: a narrow picture's rows then
            // cost what their pixels cost, not a call each.
            const bool packedRows = (m_width * m_planeSamples * m_converter.bits) % 8 == 0;
            for (std::int64_t r = 0; r < rows;) {
                const std::int64_t y = firstRow + r;
                if (bandCount == 0) {
                    bandFirst = y;
                    bandCount = std::min(bandHeight, m_height - y);
                    band = m_sink.band(bandFirst, bandCount);
                    if (band.pixels == nullptr)
                        return kNoMemoryForRows;
                }
                const std::int64_t run =
                    packedRows && band.stride == m_width ? std::min(rows - r, bandFirst + bandCount - y) : 1;
                m_converter.convert(rowSamples(buffers, r * m_rowBytes), m_width * run,
                                    band.pixels + (y - bandFirst) * band.stride);
                r += run;
                if (y + run == bandFirst + bandCount) {
                    if (std::string refusal = m_sink.rowsDone(bandFirst, bandCount); !refusal.empty())
                        return refusal;
                    bandCount = 0;
                }
            }
        }
        return {};
    }

    // Strips too large to hold: libtiff decodes them a row at a time.
    std::string readScanlines()
    {
        TIFF* tiff = m_tiff.get();
        std::vector<std::vector<std::uint8_t>> buffers(1);
        buffers[0].resize(std::size_t(m_rowBytes));
        const RowSamples samples = rowSamples(buffers, 0);
        const std::int64_t bandHeight = bandRows();
        for (std::int64_t firstRow = 0; firstRow < m_height; firstRow += bandHeight) {
            const std::int64_t count = std::min(bandHeight, m_height - firstRow);
            const RowBand band = m_sink.band(firstRow, count);
            if (band.pixels == nullptr)
                return kNoMemoryForRows;
            for (std::int64_t r = 0; r < count; ++r) {
                const std::int64_t y = firstRow + r;
                const auto strip = std::uint32_t(y / m_rowsPerStrip);
                if (y % m_rowsPerStrip == 0)
                    if (std::string refusal = checkChunk(strip, "strip"); !refusal.empty())
                        return refusal;
                if (TIFFReadScanline(tiff, buffers[0].data(), std::uint32_t(y), 0) != 1 || failed())
                    return failedChunk(strip, "strip");
                m_converter.convert(samples, m_width, band.pixels + r * band.stride);
            }
            if (std::string refusal = m_sink.rowsDone(firstRow, count); !refusal.empty())
                return refusal;
        }
        return {};
    }

    // One row of tiles at a time, each tile decoded once. Where a band one
    // tile high is at most a few megabytes, each tile is converted straight
    // into it; taller tiles are all decoded first (the row of tiles is what
    // the decoder holds) and handed on in bands of the strips' size.
    std::string readTiles()
    {
        TIFF* tiff = m_tiff.get();
        const tmsize_t tileBytes = tmsize_t(m_tileRowBytes * m_tileHeight);
        const std::int64_t across = (m_width + m_tileWidth - 1) / m_tileWidth;
        const std::int64_t tilesHeld = m_holdTileRow ? across : 1;
        std::vector<std::vector<std::uint8_t>> buffers(static_cast<std::size_t>(m_planes));
        for (auto& buffer : buffers)
            buffer.resize(std::size_t(tileBytes) * std::size_t(tilesHeld));
        for (std::int64_t top = 0; top < m_height; top += m_tileHeight) {
            const std::int64_t rows = std::min(m_tileHeight, m_height - top);
            RowBand band;
            if (!m_holdTileRow && (band = m_sink.band(top, rows)).pixels == nullptr)
                return kNoMemoryForRows;
            for (std::int64_t tile = 0; tile < across; ++tile) {
                const std::int64_t left = tile * m_tileWidth;
                const std::int64_t held = m_holdTileRow ? tile * tileBytes : 0;
                for (int plane = 0; plane < m_planes; ++plane) {
                    const std::uint32_t index =
                        TIFFComputeTile(tiff, std::uint32_t(left), std::uint32_t(top), 0, std::uint16_t(plane));
                    if (std::string refusal = checkChunk(index, "tile"); !refusal.empty())
                        return refusal;
                    std::uint8_t* into = buffers[std::size_t(plane)].data() + held;
                    const tmsize_t got = TIFFReadEncodedTile(tiff, index, into, tileBytes);
                    if (got != tileBytes || failed())
                        return failedChunk(index, "tile");
                }
                if (!m_holdTileRow)
                    convertTileRows(buffers, 0, left, 0, rows, band);
            }
            if (!m_holdTileRow) {
                if (std::string refusal = m_sink.rowsDone(top, rows); !refusal.empty())
                    return refusal;
                continue;
            }
            for (std::int64_t first = top; first < top + rows; first += bandRows()) {
                const std::int64_t count = std::min(bandRows(), top + rows - first);
                if ((band = m_sink.band(first, count)).pixels == nullptr)
                    return kNoMemoryForRows;
                for (std::int64_t tile = 0; tile < across; ++tile)
                    convertTileRows(buffers, tile * tileBytes, tile * m_tileWidth, first - top, count, band);
                if (std::string refusal = m_sink.rowsDone(first, count); !refusal.empty())
                    return refusal;
            }
        }
        return {};
    }

    // Rows [firstRow, firstRow + count) of the tile at `held` in the buffers,
    // whose left edge is column `left`, into the band's first rows.
    void convertTileRows(const std::vector<std::vector<std::uint8_t>>& buffers, std::int64_t held, std::int64_t left,
                         std::int64_t firstRow, std::int64_t count, const RowBand& band) const
    {
        const std::int64_t columns = std::min(m_tileWidth, m_width - left);
        for (std::int64_t r = 0; r < count; ++r)
            m_converter.convert(rowSamples(buffers, held + (firstRow + r) * m_tileRowBytes), columns,
                                band.pixels + r * band.stride + left);
    }

    PictureSink& m_sink;
    const DecodeLimits& m_limits;
    Client m_client;
    std::unique_ptr<TIFF, TiffCloser> m_tiff;
    Converter m_converter;
    std::int64_t m_width = 0;
    std::int64_t m_height = 0;
    bool m_tiled = false;
    bool m_separate = false;
    bool m_uncompressed = false;
    bool m_holdTileRow = false;
    int m_planes = 1;           // planes read: 1 when contiguous, else one per colour channel
    int m_first[4] = {};
    std::int64_t m_planeSamples = 1;
    std::int64_t m_rowBytes = 0; // one row of one plane
    std::int64_t m_rowsPerStrip = 0;
    std::int64_t m_stripsPerPlane = 0;
    std::int64_t m_tileWidth = 0;
    std::int64_t m_tileHeight = 0;
    std::int64_t m_tileRowBytes = 0;
    std::uint64_t m_heldBytes = 0;
    std::uint64_t m_directory = 0; // the page's directory offset; 0 for the first page
};

} // namespace

std::string decodeTiff(ByteSource& source, PictureSink& sink, const DecodeLimits& limits)
{
    try {
        return TiffReader(source, sink, limits).run();
    } catch (const std::bad_alloc&) {
        return "There is not enough memory to decode the TIFF picture.";
    } catch (const std::length_error&) {
        return "There is not enough memory to decode the TIFF picture.";
    }
}

} // namespace decoding
