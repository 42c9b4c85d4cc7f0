// The TIFF decoder against pixels the test knows: every fixture is written
// here through libtiff's writing side from sample values the test chooses,
// and the expected pixels are computed from those values (in floating point,
// independently of the decoder's integer arithmetic). JPEG-compressed
// fixtures are compared exactly with a decode of the same strips by libjpeg
// made here, and with the samples written only within a tolerance.
#include "decoding/memory_source.h"
#include "decoding/tiff_decoder.h"
#include "tests/decoding/address_limit.h"
#include "tests/decoding/collecting_sink.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdio>
#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using decoding_test::CollectingSink;

// ---------------------------------------------------------------- writing

// A TIFF written into memory through libtiff's client procedures.
class MemoryFile {
public:
    // Copies at most n bytes from the current position and never past the end; a position at or
    // past the end reads 0 bytes. E.g. with 100 bytes, position 90 and n 20, 10 bytes are read.
    static tmsize_t read(thandle_t h, void* into, tmsize_t n)
    {
        auto* f = static_cast<MemoryFile*>(h);
        const tmsize_t got = std::max<tmsize_t>(0, std::min<tmsize_t>(n, tmsize_t(f->bytes.size()) - f->position));
        std::memcpy(into, f->bytes.data() + f->position, std::size_t(got));
        f->position += got;
        return got;
    }
    // Grows the buffer to reach position + n when needed; resize fills any gap left by a seek past
    // the end with zero bytes.
    static tmsize_t write(thandle_t h, void* from, tmsize_t n)
    {
        auto* f = static_cast<MemoryFile*>(h);
        if (std::size_t(f->position + n) > f->bytes.size())
            f->bytes.resize(std::size_t(f->position + n));
        std::memcpy(f->bytes.data() + f->position, from, std::size_t(n));
        f->position += n;
        return n;
    }
    // The offset arrives unsigned; read as signed, a negative offset from the current position or
    // from the end moves backwards. The new position is returned.
    static toff_t seek(thandle_t h, toff_t offset, int whence)
    {
        auto* f = static_cast<MemoryFile*>(h);
        const auto delta = static_cast<std::int64_t>(offset);
        const std::int64_t base = whence == SEEK_SET ? 0
                                  : whence == SEEK_CUR ? f->position
                                                       : std::int64_t(f->bytes.size());
        f->position = base + delta;
        return toff_t(f->position);
    }
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t h) { return toff_t(static_cast<MemoryFile*>(h)->bytes.size()); }
    // Returning 0 declines mapping, so libtiff reads the buffer through read.
    static int map(thandle_t, void**, toff_t*) { return 0; }
    static void unmap(thandle_t, void*, toff_t) {}

    // The object itself is the handle passed to the procedures above, so it must outlive the TIFF
    // it opens.
    TIFF* open(const char* mode)
    {
        return TIFFClientOpen("fixture", mode, this, read, write, seek, close, size, map, unmap);
    }

    // The file's bytes, and the single position shared by reading, writing and seeking.
    std::string bytes;
    std::int64_t position = 0;
};

enum class Layout { Strips, Tiles };

// The tables below set these fields by position, so their order matters. The defaults give 37 × 23
// pixels: 5 strips of 5 rows with a last one of 3, or 3 × 2 tiles of 16 with padding to the right
// and below.
struct Variant {
    const char* name;
    std::uint16_t photometric;
    int bits;
    int samples; // including extra samples
    std::uint16_t compression;
    Layout layout = Layout::Strips;
    bool separate = false;
    bool bigTiff = false;
    bool bigEndian = false;
    int predictor = 1;
    int width = 37;
    int height = 23;
    int rowsPerStrip = 5;
    int tileWidth = 16;
    int tileHeight = 16;
};

// Returns the number of colour samples the model takes; samples beyond it are written as extra
// samples. Grey, palette and any other model take 1.
int colourChannels(const Variant& v)
{
    switch (v.photometric) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
        return 3;
    case PHOTOMETRIC_SEPARATED:
        return 4;
    default:
        return 1;
    }
}

// Samples with the values that matter: both ends, one off both ends, the
// middle, and for 16 bits the values either side of a rounding step
// (v / 257 is k + 0.498 at 257k + 128 and k + 0.502 at 257k + 129); the rest
// spread by a hash so neighbours differ.
std::uint32_t sampleValue(int x, int y, int c, int bits)
{
    // max is the largest sample of the depth. Masking the special values with it wraps the ones
    // too large for a small depth, e.g. 257 × 77 + 128 at 8 bits.
    const std::uint32_t max = (std::uint32_t(1) << bits) - 1;
    const std::uint32_t special[] = {0, max, 1, max - 1, max / 2, max / 2 + 1, 257 * 77 + 128, 257 * 77 + 129,
                                     257 * 200 + 128, 257 * 200 + 129, 128, 129};
    // One sample in three takes the next special value in turn, so a picture cycles through all
    // twelve.
    const int i = x + 3 * y + 7 * c;
    if (i % 3 == 0)
        return special[(i / 3) % 12] & max;
    // All other samples hash their coordinates and channel, mix the bits, and are masked to the
    // depth.
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(c) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h & max;
}

// A smooth picture for the lossy JPEG fixtures (noise would be far off):
// ramps up and down between 0 and 200.
std::uint32_t smoothValue(int x, int y, int c, int)
{
    // A triangle wave of period 400: t rises from 0 to 199 and then falls back, so every value
    // lies within 0..200. Channels are offset by 60.
    const int t = (x * 2 + y + c * 60) % 400;
    return std::uint32_t(t < 200 ? t : 400 - t);
}

using SampleFunction = std::function<std::uint32_t(int x, int y, int c, int bits)>;

// Packs samples as TIFF stores them: MSB first, rows byte-aligned, 16-bit
// values in native order (libtiff swaps them when the file's order differs).
std::vector<std::uint8_t> packRows(const Variant& v, const SampleFunction& value, int x0, int y0, int columns,
                                   int rows, int plane, int samplesPerRow)
{
    // Bytes per row are rounded up: 37 one-bit samples take 5 bytes, and two 12-bit RGB pixels
    // take 72 bits, exactly 9.
    const std::size_t rowBytes = (std::size_t(columns) * samplesPerRow * v.bits + 7) / 8;
    std::vector<std::uint8_t> out(rowBytes * rows, 0);
    for (int r = 0; r < rows; ++r) {
        std::uint8_t* row = out.data() + r * rowBytes;
        for (int x = 0; x < columns; ++x)
            for (int s = 0; s < samplesPerRow; ++s) {
                // With separate planes each row carries only that plane's sample, so the channel
                // is the plane.
                const int c = samplesPerRow == 1 ? plane : s;
                const int px = x0 + x, py = y0 + r;
                // Padding outside the picture (edge tiles) gets samples too.
                const std::uint32_t sample = value(px, py, c, v.bits);
                const std::size_t index = std::size_t(x) * samplesPerRow + s;
                if (v.bits == 8) {
                    row[index] = std::uint8_t(sample);
                } else if (v.bits == 16) {
                    const auto word = std::uint16_t(sample);
                    std::memcpy(row + 2 * index, &word, 2);
                } else {
                    // Other depths are packed bit by bit into the zeroed row, most significant bit
                    // first; a sample may straddle bytes, e.g. the second 12-bit sample starts at
                    // bit 12.
                    for (int b = 0; b < v.bits; ++b)
                        if (sample >> (v.bits - 1 - b) & 1u) {
                            const std::size_t bit = index * v.bits + b;
                            row[bit / 8] |= std::uint8_t(0x80u >> (bit % 8));
                        }
                }
            }
    }
    return out;
}

// Each channel gets 2^bits 16-bit entries. The first eight take edge values, rotated by 3 per
// channel so the channels differ; the rest are a hash masked to 16 bits.
std::vector<std::uint16_t> paletteEntries(int bits, int channel)
{
    std::vector<std::uint16_t> entries(std::size_t(1) << bits);
    const std::uint16_t edges[] = {0, 65535, 128, 129, 257 * 9 + 128, 257 * 9 + 129, 1, 65534};
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = std::uint16_t(i < 8 ? edges[(i + std::size_t(channel) * 3) % 8]
                                         : (i * 2654435761u + std::size_t(channel) * 977) & 0xffff);
    return entries;
}

// Writes one page of `v` into `tiff`.
void writePage(TIFF* tiff, const Variant& v, const SampleFunction& value)
{
    // Samples beyond the colour channels are declared below as extra samples.
    const int channels = colourChannels(v);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(v.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(v.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(v.bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(v.samples));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, v.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, v.compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, v.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_SOFTWARE, "fixture");
    // A predictor of 1 is not written at all.
    if (v.predictor != 1)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, std::uint16_t(v.predictor));
    // Extra samples are declared as unassociated alpha. expectedPixels never reads them, so the
    // decoded pixel must be opaque whatever the alpha holds.
    if (v.samples > channels) {
        std::vector<std::uint16_t> extra(std::size_t(v.samples - channels), EXTRASAMPLE_UNASSALPHA);
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, std::uint16_t(extra.size()), extra.data());
    }
    if (v.photometric == PHOTOMETRIC_PALETTE) {
        auto r = paletteEntries(v.bits, 0), g = paletteEntries(v.bits, 1), b = paletteEntries(v.bits, 2);
        TIFFSetField(tiff, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    // With JPEGCOLORMODE_RGB, libtiff takes RGB samples and converts them to YCbCr itself, so the
    // packed rows stay RGB.
    if (v.compression == COMPRESSION_JPEG) {
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 90);
        if (v.photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    // Separate planes are written one after another, with one sample per row position; contiguous
    // data is a single plane holding every sample.
    const int planes = v.separate ? v.samples : 1;
    const int samplesPerRow = v.separate ? 1 : v.samples;
    if (v.layout == Layout::Tiles) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, std::uint32_t(v.tileWidth));
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, std::uint32_t(v.tileHeight));
        // Whole tiles are packed, including the parts past the right and bottom edges.
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < v.height; y += v.tileHeight)
                for (int x = 0; x < v.width; x += v.tileWidth) {
                    auto data = packRows(v, value, x, y, v.tileWidth, v.tileHeight, plane, samplesPerRow);
                    const auto tile =
                        TIFFComputeTile(tiff, std::uint32_t(x), std::uint32_t(y), 0, std::uint16_t(plane));
                    // An ASSERT in a void function returns on failure and leaves the page
                    // unfinished.
                    ASSERT_GT(TIFFWriteEncodedTile(tiff, tile, data.data(), tmsize_t(data.size())), 0);
                }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, std::uint32_t(v.rowsPerStrip));
        // Strips per plane, rounded up. All of plane p's strips follow all of plane p − 1's, hence
        // the index s + p × strips.
        const int strips = (v.height + v.rowsPerStrip - 1) / v.rowsPerStrip;
        for (int plane = 0; plane < planes; ++plane)
            for (int s = 0; s < strips; ++s) {
                // The last strip holds whatever rows are left: 23 rows in strips of 5 leave 3.
                const int rows = std::min(v.rowsPerStrip, v.height - s * v.rowsPerStrip);
                auto data = packRows(v, value, 0, s * v.rowsPerStrip, v.width, rows, plane, samplesPerRow);
                const auto strip = std::uint32_t(s + plane * strips);
                ASSERT_GT(TIFFWriteEncodedStrip(tiff, strip, data.data(), tmsize_t(data.size())), 0);
            }
    }
    // Ends the page, so a following page starts a new directory.
    ASSERT_TRUE(TIFFWriteDirectory(tiff));
}

// Byte order and BigTIFF apply to the whole file, so only the first page's flags are used; e.g. a
// big-endian BigTIFF opens with mode "wb8".
std::string writeTiff(const std::vector<Variant>& pages, const SampleFunction& value = sampleValue)
{
    MemoryFile file;
    const Variant& v = pages.front();
    std::string mode = "w";
    mode += v.bigEndian ? "b" : "l";
    if (v.bigTiff)
        mode += "8";
    TIFF* tiff = file.open(mode.c_str());
    // EXPECT rather than ASSERT, because the function returns a value.
    EXPECT_NE(tiff, nullptr);
    for (const Variant& page : pages)
        writePage(tiff, page, value);
    TIFFClose(tiff);
    return file.bytes;
}

std::string writeTiff(const Variant& v, const SampleFunction& value = sampleValue)
{
    return writeTiff(std::vector<Variant>{v}, value);
}

// ------------------------------------------------------------- expecting

std::uint32_t pixel(long r, long g, long b)
{
    // Builds an opaque 0xffRRGGBB; callers pass values already within 0..255.
    return 0xff000000u | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b);
}

long to8(double value, double max)
{
    // Scales to 0..255 and rounds to the nearest value: a 12-bit 2048 gives 127.53 and so 128, and
    // a 4-bit 7 gives exactly 119.
    return std::lround(value * 255.0 / max);
}

std::vector<std::uint32_t> expectedPixels(const Variant& v, const SampleFunction& value = sampleValue)
{
    const double max = double((1u << v.bits) - 1);
    std::vector<std::uint32_t> out;
    for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x) {
            const auto s = [&](int c) { return double(value(x, y, c, v.bits)); };
            switch (v.photometric) {
            case PHOTOMETRIC_MINISBLACK: {
                const long g = to8(s(0), max);
                out.push_back(pixel(g, g, g));
                break;
            }
            case PHOTOMETRIC_MINISWHITE: {
                // The minimum is white, so the sample is inverted before scaling and 0 gives 255.
                const long g = to8(max - s(0), max);
                out.push_back(pixel(g, g, g));
                break;
            }
            case PHOTOMETRIC_PALETTE: {
                // The sample is the palette index. Palette entries are 16-bit, so they are scaled
                // from 65535.
                const auto i = std::size_t(s(0));
                out.push_back(pixel(to8(paletteEntries(v.bits, 0)[i], 65535), to8(paletteEntries(v.bits, 1)[i], 65535),
                                    to8(paletteEntries(v.bits, 2)[i], 65535)));
                break;
            }
            case PHOTOMETRIC_RGB:
                out.push_back(pixel(to8(s(0), max), to8(s(1), max), to8(s(2), max)));
                break;
            // Each colour is what its ink and the black both leave. At 8 bits, ink 51 and black 0
            // give 204 × 255 × 255 / 255² = 204. A fifth sample is an extra sample and is not
            // read.
            case PHOTOMETRIC_SEPARATED: {
                const auto light = [&](double ink) {
                    return std::lround((max - ink) * (max - s(3)) * 255.0 / (max * max));
                };
                out.push_back(pixel(light(s(0)), light(s(1)), light(s(2))));
                break;
            }
            }
        }
    return out;
}

// A decode's refusal, empty on success, together with the sink that collected the header and rows.
struct Decoded {
    std::string refusal;
    CollectingSink sink;
};

// Decodes from memory, with default limits unless others are given.
void decode(const std::string& file, Decoded& into, const decoding::DecodeLimits& limits = {})
{
    decoding::MemorySource source(file);
    into.refusal = decoding::decodeTiff(source, into.sink, limits);
}

// ------------------------------------------------------------ exactness

class TiffVariants : public testing::TestWithParam<Variant> {};

// Every pixel must equal the computed one exactly, and a single-page file must report one page.
TEST_P(TiffVariants, GiveTheWrittenSamples)
{
    const Variant& v = GetParam();
    const std::string file = writeTiff(v);
    Decoded d;
    decode(file, d);
    ASSERT_EQ(d.refusal, "");
    ASSERT_TRUE(d.sink.complete());
    EXPECT_EQ(d.sink.header().width, v.width);
    EXPECT_EQ(d.sink.header().height, v.height);
    EXPECT_EQ(d.sink.header().pages, 1);
    const auto expected = expectedPixels(v);
    for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x)
            ASSERT_EQ(d.sink.pixel(x, y), expected[std::size_t(y * v.width + x)]) << "at " << x << ", " << y;
}

// Short names for the table entries below.
constexpr auto kNone = COMPRESSION_NONE;
constexpr auto kPackBits = COMPRESSION_PACKBITS;
constexpr auto kLzw = COMPRESSION_LZW;
constexpr auto kDeflate = COMPRESSION_ADOBE_DEFLATE;
constexpr auto kTiles = Layout::Tiles;
constexpr auto kGrey = PHOTOMETRIC_MINISBLACK;
constexpr auto kWhite = PHOTOMETRIC_MINISWHITE;
constexpr auto kPalette = PHOTOMETRIC_PALETTE;
constexpr auto kRgb = PHOTOMETRIC_RGB;
constexpr auto kCmyk = PHOTOMETRIC_SEPARATED;

// Each helper takes the variant by value and returns a changed copy, so they nest as in
// big(bigEndian(...)).
Variant big(Variant v)
{
    v.bigTiff = true;
    return v;
}

Variant bigEndian(Variant v)
{
    v.bigEndian = true;
    return v;
}

Variant predicted(Variant v)
{
    v.predictor = 2;
    return v;
}

// Sets the size and the strip height together, as the row-run cases need.
Variant sized(Variant v, int width, int height, int rowsPerStrip)
{
    v.width = width;
    v.height = height;
    v.rowsPerStrip = rowsPerStrip;
    return v;
}

// Fields after separate keep their defaults: 37 × 23 pixels, 5 rows per strip, 16 × 16 tiles and
// no predictor. rgb8OneLargeStrip is 1700 × 1800 × 3 = 9 180 000 bytes in a single strip.
INSTANTIATE_TEST_SUITE_P(
    Table, TiffVariants,
    testing::Values(
        // name, photometric, bits, samples, compression, layout, separate
        Variant{"grey1", kGrey, 1, 1, kNone},
        Variant{"white1PackBits", kWhite, 1, 1, kPackBits},
        Variant{"white1Tiles", kWhite, 1, 1, kLzw, kTiles},
        Variant{"grey2Lzw", kGrey, 2, 1, kLzw},
        Variant{"grey4DeflateTiles", kGrey, 4, 1, kDeflate, kTiles},
        Variant{"white4", kWhite, 4, 1, kNone},
        Variant{"grey8", kGrey, 8, 1, kNone},
        predicted(Variant{"grey8LzwPredictor", kGrey, 8, 1, kLzw}),
        Variant{"white8PackBits", kWhite, 8, 1, kPackBits},
        Variant{"grey12Lzw", kGrey, 12, 1, kLzw},
        bigEndian(Variant{"grey16BigEndian", kGrey, 16, 1, kNone}),
        predicted(Variant{"grey16DeflatePredictorTiles", kGrey, 16, 1, kDeflate, kTiles}),
        Variant{"white16", kWhite, 16, 1, kLzw},
        Variant{"greyAlpha8", kGrey, 8, 2, kLzw},
        Variant{"greyAlpha16Separate", kGrey, 16, 2, kNone, Layout::Strips, true},
        Variant{"palette1", kPalette, 1, 1, kNone},
        Variant{"palette2", kPalette, 2, 1, kPackBits},
        Variant{"palette4Tiles", kPalette, 4, 1, kLzw, kTiles},
        Variant{"palette8", kPalette, 8, 1, kLzw},
        Variant{"palette8Deflate", kPalette, 8, 1, kDeflate},
        Variant{"rgb8", kRgb, 8, 3, kNone},
        Variant{"rgb8PackBits", kRgb, 8, 3, kPackBits},
        predicted(Variant{"rgb8LzwPredictor", kRgb, 8, 3, kLzw}),
        Variant{"rgb8DeflateTiles", kRgb, 8, 3, kDeflate, kTiles},
        Variant{"rgb8Separate", kRgb, 8, 3, kLzw, Layout::Strips, true},
        Variant{"rgb8SeparateTiles", kRgb, 8, 3, kNone, kTiles, true},
        Variant{"rgba8", kRgb, 8, 4, kLzw},
        Variant{"rgba8SeparateTiles", kRgb, 8, 4, kDeflate, kTiles, true},
        Variant{"rgb4", kRgb, 4, 3, kNone},
        bigEndian(Variant{"rgb16BigEndian", kRgb, 16, 3, kNone}),
        predicted(Variant{"rgb16LzwPredictor", kRgb, 16, 3, kLzw}),
        Variant{"rgba16Separate", kRgb, 16, 4, kDeflate, Layout::Strips, true},
        big(Variant{"rgb16BigTiffTiles", kRgb, 16, 3, kLzw, kTiles}),
        big(Variant{"grey8BigTiff", kGrey, 8, 1, kNone}),
        big(bigEndian(Variant{"palette8BigTiffBigEndian", kPalette, 8, 1, kPackBits})),
        Variant{"cmyk8", kCmyk, 8, 4, kNone},
        Variant{"cmyk8SeparateLzw", kCmyk, 8, 4, kLzw, Layout::Strips, true},
        Variant{"cmyk16Tiles", kCmyk, 16, 4, kDeflate, kTiles},
        Variant{"cmyka8", kCmyk, 8, 5, kPackBits},
        // One strip larger than the decoder holds whole: read row by row.
        sized(Variant{"rgb8OneLargeStrip", kRgb, 8, 3, kLzw}, 1700, 1800, 1800),
        sized(Variant{"grey8OneRowStrips", kGrey, 8, 1, kLzw}, 300, 40, 1),
        // Rows without padding bits, converted a strip's run of rows at once.
        sized(Variant{"white1PackedRows", kWhite, 1, 1, kLzw}, 40, 23, 9),
        sized(Variant{"palette4PackedRows", kPalette, 4, 1, kNone}, 2, 23, 9),
        sized(Variant{"rgb8OnePixelWide", kRgb, 8, 3, kDeflate}, 1, 300, 64),
        sized(Variant{"rgb12PackedRows", kRgb, 12, 3, kLzw}, 2, 23, 9)),
    [](const testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ JPEG

// Decodes each strip or tile of a JPEG-compressed TIFF with libjpeg, as a
// JPEG file of its own after the shared tables, into the picture's pixels.
std::vector<std::uint32_t> libjpegPixels(const std::string& file, const Variant& v)
{
    // Reopens the written bytes for reading through the same client procedures.
    MemoryFile memory;
    memory.bytes = file;
    TIFF* tiff = memory.open("r");
    EXPECT_NE(tiff, nullptr);
    std::uint32_t tablesSize = 0;
    void* tables = nullptr;
    // The shared JPEG tables are read first as a tables-only stream, so each strip's abbreviated
    // data can use them.
    TIFFGetField(tiff, TIFFTAG_JPEGTABLES, &tablesSize, &tables);
    std::vector<std::uint32_t> out(std::size_t(v.width) * v.height);
    const bool tiled = v.layout == Layout::Tiles;
    // Tiles are always taken as 16 square, the Variant default; strips span the width and
    // rowsPerStrip rows.
    const int chunkWidth = tiled ? 16 : v.width;
    const int chunkHeight = tiled ? 16 : v.rowsPerStrip;
    const int chunks = int(tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff));
    // Chunks per row of tiles. For strips this is 1, so chunk i starts at row i × rowsPerStrip.
    const int across = (v.width + chunkWidth - 1) / chunkWidth;
    for (int i = 0; i < chunks; ++i) {
        // Each chunk is read raw and whole, sized by its byte count.
        std::vector<std::uint8_t> raw(std::size_t(TIFFGetStrileByteCount(tiff, std::uint32_t(i))));
        const tmsize_t got = tiled ? TIFFReadRawTile(tiff, std::uint32_t(i), raw.data(), tmsize_t(raw.size()))
                                   : TIFFReadRawStrip(tiff, std::uint32_t(i), raw.data(), tmsize_t(raw.size()));
        EXPECT_EQ(got, tmsize_t(raw.size()));
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr errors;
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, static_cast<unsigned char*>(tables), tablesSize);
        // FALSE accepts a stream with tables and no picture. The second header read reuses the
        // same decompressor, so the tables stay loaded for the strip.
        jpeg_read_header(&cinfo, FALSE);
        jpeg_mem_src(&cinfo, raw.data(), raw.size());
        jpeg_read_header(&cinfo, TRUE);
        const bool colour = v.photometric == PHOTOMETRIC_YCBCR;
        // libjpeg converts YCbCr to RGB; grey keeps one component, which is spread to three below.
        cinfo.out_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
        jpeg_start_decompress(&cinfo);
        std::vector<std::uint8_t> row(std::size_t(cinfo.output_width) * cinfo.output_components);
        // The chunk's top-left pixel in the picture; tiles are counted row by row.
        const int x0 = (i % across) * chunkWidth, y0 = (i / across) * chunkHeight;
        for (int r = 0; cinfo.output_scanline < cinfo.output_height; ++r) {
            JSAMPROW rows[1] = {row.data()};
            jpeg_read_scanlines(&cinfo, rows, 1);
            for (int x = 0; x < int(cinfo.output_width); ++x) {
                // Decoded rows and columns that lie past the picture, from edge tiles, are
                // dropped.
                if (x0 + x >= v.width || y0 + r >= v.height)
                    continue;
                const std::uint8_t* p = row.data() + x * cinfo.output_components;
                out[std::size_t((y0 + r) * v.width + x0 + x)] =
                    colour ? pixel(p[0], p[1], p[2]) : pixel(p[0], p[0], p[0]);
            }
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
    }
    TIFFClose(tiff);
    return out;
}

class TiffJpegVariants : public testing::TestWithParam<Variant> {};

// Each pixel must match libjpeg's decode exactly and lie within 24 of the smooth value written.
TEST_P(TiffJpegVariants, GiveLibjpegsPixels)
{
    const Variant& v = GetParam();
    const std::string file = writeTiff(v, smoothValue);
    Decoded d;
    decode(file, d);
    ASSERT_EQ(d.refusal, "");
    ASSERT_TRUE(d.sink.complete());
    const auto reference = libjpegPixels(file, v);
    for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x) {
            const std::uint32_t got = d.sink.pixel(x, y);
            ASSERT_EQ(got, reference[std::size_t(y * v.width + x)]) << "at " << x << ", " << y;
            // Lossy, so only near what was written: proof that the colours
            // are not swapped or left as YCbCr.
            for (int c = 0; c < 3; ++c) {
                // A grey picture was written from channel 0 only, so all three output channels are
                // compared with that one value.
                const int written = int(smoothValue(x, y, v.photometric == PHOTOMETRIC_YCBCR ? c : 0, 8));
                // c = 0 selects red at bit 16, 1 selects green at 8, and 2 selects blue at 0.
                const int decoded = int(got >> (16 - 8 * c) & 0xff);
                ASSERT_NEAR(decoded, written, 24) << "at " << x << ", " << y << " channel " << c;
            }
        }
}

// The positional fields end with predictor 1, width, height and rows per strip. Tiles keep the 16
// × 16 default, so 40 × 35 takes 3 × 3 tiles.
INSTANTIATE_TEST_SUITE_P(
    Table, TiffJpegVariants,
    testing::Values(Variant{"ycbcrStrips", PHOTOMETRIC_YCBCR, 8, 3, COMPRESSION_JPEG, Layout::Strips, false, false,
                            false, 1, 64, 40, 16},
                    Variant{"ycbcrTiles", PHOTOMETRIC_YCBCR, 8, 3, COMPRESSION_JPEG, kTiles, false, false, false, 1,
                            40, 35, 16},
                    Variant{"greyStrips", kGrey, 8, 1, COMPRESSION_JPEG, Layout::Strips, false, false, false, 1, 50,
                            30, 8},
                    // One strip larger than the decoder holds whole: read row by row.
                    Variant{"ycbcrOneLargeStrip", PHOTOMETRIC_YCBCR, 8, 3, COMPRESSION_JPEG, Layout::Strips, false,
                            false, false, 1, 1800, 1600, 1600}),
    [](const testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

// ----------------------------------------------------------- damaged files

// Little-endian classic TIFF, as the damage fixtures are written: the
// directory entries can be patched in place.
struct Entry {
    // The entry's offset in the file, with the type and count found there.
    std::size_t at; // offset of the 12-byte entry
    std::uint16_t type;
    std::uint32_t count;
};

// Reads in host order, which matches these little-endian fixtures on a little-endian host.
std::uint32_t read32(const std::string& b, std::size_t at)
{
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

std::uint16_t read16(const std::string& b, std::size_t at)
{
    std::uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

void write32(std::string& b, std::size_t at, std::uint32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

void write16(std::string& b, std::size_t at, std::uint16_t v)
{
    std::memcpy(b.data() + at, &v, 2);
}

// Classic TIFF keeps the first directory's offset at byte 4, after the byte order and the magic
// number.
std::size_t firstDirectory(const std::string& b)
{
    return read32(b, 4);
}

// A directory is a 2-byte entry count followed by 12-byte entries: tag, type, count, then a 4-byte
// value or offset. A missing tag records a test failure and returns an entry at offset 0.
Entry findEntry(const std::string& b, std::uint16_t tag, std::size_t directory)
{
    const std::uint16_t entries = read16(b, directory);
    for (std::uint16_t i = 0; i < entries; ++i) {
        const std::size_t at = directory + 2 + 12 * std::size_t(i);
        if (read16(b, at) == tag)
            return {at, read16(b, at + 2), read32(b, at + 4)};
    }
    ADD_FAILURE() << "no tag " << tag;
    return {};
}

// The 4-byte link to the next directory follows the last entry; for 9 entries at offset 8 it lies
// at 8 + 2 + 108 = 118.
std::size_t nextDirectoryLink(const std::string& b, std::size_t directory)
{
    return directory + 2 + 12 * std::size_t(read16(b, directory));
}

// Where element `index` of a SHORT or LONG entry of directory 0 lies.
std::size_t elementAt(const std::string& b, std::uint16_t tag, std::uint32_t index)
{
    const Entry e = findEntry(b, tag, firstDirectory(b));
    const std::size_t size = e.type == TIFF_SHORT ? 2 : 4;
    const std::size_t data = e.count * size <= 4 ? e.at + 8 : read32(b, e.at + 8);
    return data + index * size;
}

std::uint32_t element(const std::string& b, std::uint16_t tag, std::uint32_t index)
{
    const Entry e = findEntry(b, tag, firstDirectory(b));
    // Reads the element at the width its type gives.
    return e.type == TIFF_SHORT ? read16(b, elementAt(b, tag, index)) : read32(b, elementAt(b, tag, index));
}

void setElement(std::string& b, std::uint16_t tag, std::uint32_t index, std::uint32_t value)
{
    const Entry e = findEntry(b, tag, firstDirectory(b));
    // A single SHORT can turn into a LONG in place, because its value field already has four
    // bytes; this is how sizes above 65535 are written. Any other SHORT value is cast to 16 bits.
    if (e.type == TIFF_SHORT && e.count == 1 && value > 0xffff) {
        write16(b, e.at + 2, TIFF_LONG);
        write32(b, e.at + 8, value);
    } else if (e.type == TIFF_SHORT) {
        write16(b, elementAt(b, tag, index), std::uint16_t(value));
    } else {
        write32(b, elementAt(b, tag, index), value);
    }
}

// 40 × 30 pixels in strips of 10 make three strips, numbered 0 to 2, which the damage cases patch.
// The JPEG fixture is 64 × 48 in 3 strips of 16.
const Variant kPlain{"plain", kGrey, 8, 1, kNone, Layout::Strips, false, false, false, 1, 40, 30, 10};
const Variant kPlainLzw{"lzw", kGrey, 8, 1, kLzw, Layout::Strips, false, false, false, 1, 40, 30, 10};
const Variant kPlainDeflate{"deflate", kGrey, 8, 1, kDeflate, Layout::Strips, false, false, false, 1, 40, 30, 10};
const Variant kPlainJpeg{"jpeg", PHOTOMETRIC_YCBCR, 8, 3, COMPRESSION_JPEG, Layout::Strips, false, false, false, 1,
                         64, 48, 16};

// refusedBeforeStart says whether the decoder must refuse before calling the sink's start.
struct Damage {
    const char* name;
    std::function<std::string()> file;
    const char* reasonPart; // a piece of the reason the user reads
    bool refusedBeforeStart;
};

// Shows a case by its name in test output.
void PrintTo(const Damage& d, std::ostream* os)
{
    *os << d.name;
}

// The new value is computed from the written bytes, so it can depend on the file's size or on
// other entries.
std::string withElement(const Variant& v, std::uint16_t tag, std::uint32_t index,
                        const std::function<std::uint32_t(const std::string&)>& value)
{
    std::string b = writeTiff(v);
    setElement(b, tag, index, value(b));
    return b;
}

// Overwrites count bytes, starting `from` bytes into the strip's data; the strip's offset comes
// from directory 0.
std::string overwriteStrip(const Variant& v, std::uint32_t strip, std::size_t from, std::size_t count, char with)
{
    std::string b = writeTiff(v);
    const std::size_t offset = element(b, TIFFTAG_STRIPOFFSETS, strip);
    for (std::size_t i = 0; i < count; ++i)
        b[offset + from + i] = with;
    return b;
}

// A picture whose second strip was never written: libtiff leaves its offset
// and byte count 0.
std::string missingStrip()
{
    // Three strips of 10 rows are declared, but only strips 0 and 2 are written.
    MemoryFile file;
    TIFF* tiff = file.open("wl");
    const Variant& v = kPlainLzw;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(v.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(v.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, std::uint32_t(v.rowsPerStrip));
    for (std::uint32_t s : {0u, 2u}) {
        auto data = packRows(v, sampleValue, 0, int(s) * v.rowsPerStrip, v.width, v.rowsPerStrip, 0, 1);
        TIFFWriteEncodedStrip(tiff, s, data.data(), tmsize_t(data.size()));
    }
    TIFFWriteDirectory(tiff);
    TIFFClose(tiff);
    return file.bytes;
}

// A 4 × 4 grey picture in one uncompressed strip of 16 samples filled with 0x3f bytes, for sample
// formats the decoder refuses; 32 bits give 64 bytes.
std::string withFloatSamples(int bits, std::uint16_t format)
{
    MemoryFile file;
    TIFF* tiff = file.open("wl");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(4));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(4));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, std::uint32_t(4));
    std::vector<std::uint8_t> data(std::size_t(16 * bits / 8), 0x3f);
    TIFFWriteEncodedStrip(tiff, 0, data.data(), tmsize_t(data.size()));
    TIFFWriteDirectory(tiff);
    TIFFClose(tiff);
    return file.bytes;
}

// Writes a plain grey picture and patches only the photometric value; the extra samples make the
// sample count fit the model, e.g. 3 for CIE L*a*b*.
std::string withPhotometric(std::uint16_t photometric, int samples)
{
    Variant v = kPlain;
    v.samples = samples;
    std::string b = writeTiff(v);
    setElement(b, TIFFTAG_PHOTOMETRIC, 0, photometric);
    return b;
}

class TiffDamage : public testing::TestWithParam<Damage> {};

// The reason must contain the expected piece, start must have been called only when the damage
// lies in the rows, and nothing may reach stderr.
TEST_P(TiffDamage, IsRefusedWithAReasonAndSilently)
{
    const Damage& damage = GetParam();
    const std::string file = damage.file();
    Decoded d;
    testing::internal::CaptureStderr();
    decode(file, d);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(d.refusal.find(damage.reasonPart), std::string::npos) << d.refusal;
    EXPECT_EQ(d.sink.started(), !damage.refusedBeforeStart) << d.refusal;
    EXPECT_EQ(printed, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, TiffDamage,
    testing::Values(
        Damage{"missingStrip", missingStrip, "strip 1 has no data", false},
        Damage{"stripOffsetZero",
               [] { return withElement(kPlain, TIFFTAG_STRIPOFFSETS, 2, [](const std::string&) { return 0u; }); },
               "strip 2 has no data", false},
        Damage{"stripBeyondTheFile",
               [] {
                   // An offset 100 bytes past the end of the file.
                   return withElement(kPlain, TIFFTAG_STRIPOFFSETS, 1,
                                      [](const std::string& b) { return std::uint32_t(b.size() + 100); });
               },
               "ends inside its strip 1", false},
        Damage{"stripCutByTheEndOfTheFile",
               [] {
                   // One byte more than remains after strip 2's offset, so the strip reaches one
                   // byte past the end.
                   return withElement(kPlainLzw, TIFFTAG_STRIPBYTECOUNTS, 2, [](const std::string& b) {
                       return std::uint32_t(b.size() - element(b, TIFFTAG_STRIPOFFSETS, 2) + 1);
                   });
               },
               "ends inside its strip 2", false},
        Damage{"uncompressedStripCutShort",
               [] {
                   // A writer that cut strip 1 short and went on with strip 2.
                   std::string b = writeTiff(kPlain);
                   // Strip 1's ten 40-byte rows need 400 bytes, but its count drops to 200 and
                   // strip 2 now starts 200 bytes in, where strip 1's rows still lie.
                   const std::uint32_t half = element(b, TIFFTAG_STRIPBYTECOUNTS, 1) / 2;
                   setElement(b, TIFFTAG_STRIPBYTECOUNTS, 1, half);
                   setElement(b, TIFFTAG_STRIPOFFSETS, 2, element(b, TIFFTAG_STRIPOFFSETS, 1) + half);
                   return b;
               },
               "overlap", true},
        Damage{"lzwStripShort",
               [] {
                   // Only half of the compressed data remains, so decoding runs out inside the
                   // strip.
                   return withElement(kPlainLzw, TIFFTAG_STRIPBYTECOUNTS, 1,
                                      [](const std::string& b) { return element(b, TIFFTAG_STRIPBYTECOUNTS, 1) / 2; });
               },
               "damaged or incomplete", false},
        Damage{"deflateStripShort",
               [] {
                   return withElement(kPlainDeflate, TIFFTAG_STRIPBYTECOUNTS, 1,
                                      [](const std::string& b) { return element(b, TIFFTAG_STRIPBYTECOUNTS, 1) / 2; });
               },
               "damaged or incomplete", false},
        Damage{"jpegStripShort",
               [] {
                   return withElement(kPlainJpeg, TIFFTAG_STRIPBYTECOUNTS, 1,
                                      [](const std::string& b) { return element(b, TIFFTAG_STRIPBYTECOUNTS, 1) / 2; });
               },
               "JPEGLib", false},
        Damage{"jpegStripEndsAtAMarker",
               [] {
                   // libjpeg warns and fills the rest of the strip in grey.
                   std::string b = writeTiff(kPlainJpeg);
                   // 0xff 0xd9 is the JPEG end-of-image marker, placed two thirds of the way into
                   // strip 1.
                   const std::size_t middle =
                       element(b, TIFFTAG_STRIPOFFSETS, 1) + element(b, TIFFTAG_STRIPBYTECOUNTS, 1) * 2 / 3;
                   b[middle] = char(0xff);
                   b[middle + 1] = char(0xd9);
                   return b;
               },
               "JPEGLib", false},
        Damage{"lzwCorrupt", [] { return overwriteStrip(kPlainLzw, 1, 0, 4, char(0xff)); }, "damaged or incomplete",
               false},
        Damage{"deflateCorrupt", [] { return overwriteStrip(kPlainDeflate, 1, 0, 2, char(0x55)); },
               "damaged or incomplete", false},
        Damage{"floatSamples", [] { return withFloatSamples(32, SAMPLEFORMAT_IEEEFP); }, "floating-point", true},
        Damage{"samples32Bits", [] { return withFloatSamples(32, SAMPLEFORMAT_UINT); }, "32 bits per sample", true},
        Damage{"signedSamples", [] { return withFloatSamples(16, SAMPLEFORMAT_INT); }, "signed", true},
        Damage{"photometricMissing",
               [] {
                   std::string b = writeTiff(kPlain);
                   // Renumbering the entry's tag to 65001 hides the photometric tag from the
                   // reader.
                   write16(b, findEntry(b, TIFFTAG_PHOTOMETRIC, firstDirectory(b)).at, 65001);
                   return b;
               },
               "does not say how its samples make colours", true},
        Damage{"cieLab", [] { return withPhotometric(PHOTOMETRIC_CIELAB, 3); }, "CIE L*a*b*", true},
        Damage{"logLuv", [] { return withPhotometric(PHOTOMETRIC_LOGLUV, 3); }, "LogLuv", true},
        Damage{"ycbcrUncompressed", [] { return withPhotometric(PHOTOMETRIC_YCBCR, 3); }, "YCbCr without JPEG", true},
        Damage{"oldStyleJpeg",
               [] { return withElement(kPlain, TIFFTAG_COMPRESSION, 0, [](const std::string&) { return 6u; }); },
               "old-style JPEG", true},
        Damage{"hugeClaim",
               [] {
                   // 2^20 × 2^20 is about 1.1 million million pixels, which must be refused from
                   // the header alone.
                   std::string b = writeTiff(kPlain);
                   setElement(b, TIFFTAG_IMAGEWIDTH, 0, 1u << 20);
                   setElement(b, TIFFTAG_IMAGELENGTH, 0, 1u << 20);
                   return b;
               },
               "million pixels", true},
        Damage{"emptyPicture",
               [] { return withElement(kPlain, TIFFTAG_IMAGEWIDTH, 0, [](const std::string&) { return 0u; }); },
               "damaged or incomplete", true},
        Damage{"notATiff", [] { return std::string("II*\0garbage", 11); }, "damaged or incomplete", true}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST(TiffWarnings, AnUncompressedStripWithAWrongByteCountGivesItsRows)
{
    // Only the count is wrong: the rows are all in the file, where libtiff
    // reads them.
    std::string b = writeTiff(kPlain);
    // Halves strip 1's byte count, while its rows stay where they were written.
    setElement(b, TIFFTAG_STRIPBYTECOUNTS, 1, element(b, TIFFTAG_STRIPBYTECOUNTS, 1) / 2);
    Decoded d;
    decode(b, d);
    ASSERT_EQ(d.refusal, "");
    // Every row must match, strip 1's included.
    EXPECT_EQ(d.sink.pixels(), expectedPixels(kPlain));
}

TEST(TiffBands, SmallStripsAreGatheredAndTilesComeARowAtATime)
{
    // A sink pays for each band: 40 one-row strips of a small picture come
    // as one band; tiles 16 high as one band per row of tiles.
    Variant strips = sized(kPlainLzw, 300, 40, 1);
    // The same size, but tiles are 16 × 16, so 40 rows make 3 rows of tiles (16, 16 and 8).
    Variant tiles = sized(kPlainLzw, 300, 40, 1);
    tiles.layout = Layout::Tiles;
    // Expected band counts: one for all 40 strips, and one per row of tiles.
    for (const auto& [variant, bands] : {std::pair{strips, 1}, std::pair{tiles, 3}}) {
        Decoded d;
        decode(writeTiff(variant), d);
        ASSERT_EQ(d.refusal, "");
        EXPECT_EQ(d.sink.bands(), bands);
        EXPECT_EQ(d.sink.pixels(), expectedPixels(variant));
    }
}

TEST(TiffMemory, WhatTheDecoderHoldsBesideItsBandsIsReported)
{
    // Strips and tiles stream; separate planes in strips of more than 8 MiB
    // each are held one strip per plane.
    Variant tiles = kPlainLzw;
    tiles.layout = Layout::Tiles;
    // Three planes of 3000 × 3000 one-byte samples, one strip each: 9 000 000 bytes a plane and 27
    // 000 000 held.
    Variant planes{"planes", kRgb, 8, 3, kLzw, Layout::Strips, true, false, false, 1, 3000, 3000, 3000};
    // Samples that are constant per channel compress to little under LZW and make any pixel easy
    // to predict.
    const SampleFunction flat = [](int, int, int c, int) { return std::uint32_t(50 + 60 * c); };
    for (const auto& [variant, held] : {std::pair{kPlainLzw, 0}, std::pair{tiles, 0}, std::pair{planes, 27000000}}) {
        Decoded d;
        decode(writeTiff(variant, flat), d);
        ASSERT_EQ(d.refusal, "");
        EXPECT_EQ(d.sink.header().wholePictureBytes, std::uint64_t(held)) << variant.name;
        // Only the bottom-right pixel is compared, the one in the picture's last row.
        EXPECT_EQ(d.sink.pixel(variant.width - 1, variant.height - 1), expectedPixels(variant, flat).back());
    }
}

TEST(TiffLimits, AHeaderClaimingMoreThanTheFileHoldsIsRefusedEvenWithoutAPixelLimit)
{
    // 1 G pixels of LZW from a file of a few hundred bytes: no codec makes
    // that much from so little, so nothing is allocated for it.
    std::string b = writeTiff(kPlainLzw);
    // 2^15 × 2^15 is 2^30 pixels, all in one strip.
    setElement(b, TIFFTAG_IMAGEWIDTH, 0, 1u << 15);
    setElement(b, TIFFTAG_IMAGELENGTH, 0, 1u << 15);
    setElement(b, TIFFTAG_ROWSPERSTRIP, 0, 1u << 15);
    Decoded d;
    decode(b, d, decoding::kStreamingLimits);
    EXPECT_NE(d.refusal.find("too short"), std::string::npos) << d.refusal;
    EXPECT_FALSE(d.sink.started());
}

TEST(TiffLimits, ASinkRefusingTheHeaderGetsNoRows)
{
    Decoded d;
    // The sink's own refusal must come back as the decoder's reason.
    d.sink.refuseWith("Too large for the budget.");
    decode(writeTiff(kPlain), d);
    EXPECT_EQ(d.refusal, "Too large for the budget.");
    EXPECT_EQ(d.sink.bands(), 0);
}

// A source that cannot jump: a pipe.
class PipeSource final : public decoding::ByteSource {
public:
    // There is nothing to read, and size −1 reports no known length.
    std::int64_t read(void*, std::int64_t) override { return 0; }
    std::int64_t size() const override { return -1; }
    std::string errorText() const override { return {}; }
};

TEST(TiffLimits, ASourceThatCannotJumpIsRefused)
{
    PipeSource source;
    CollectingSink sink;
    EXPECT_NE(decoding::decodeTiff(source, sink, {}), "");
    EXPECT_FALSE(sink.started());
}

// --------------------------------------------------------------- pages

Variant page(int width, int height)
{
    // A kPlain page of another size.
    Variant v = kPlain;
    v.width = width;
    v.height = height;
    return v;
}

TEST(TiffPages, AreCountedAndTheFirstIsDecoded)
{
    // Pages of 40 × 30, 10 × 10 and 7 × 3; without a page limit only the first is decoded.
    const std::string file = writeTiff({page(40, 30), page(10, 10), page(7, 3)});
    Decoded d;
    decode(file, d);
    ASSERT_EQ(d.refusal, "");
    EXPECT_EQ(d.sink.header().pages, 3);
    EXPECT_EQ(d.sink.header().width, 40);
    EXPECT_EQ(d.sink.pixels(), expectedPixels(page(40, 30)));
}

TEST(TiffPages, EachPageIsDecodedByItsOwnTags)
{
    // Pages of other sizes, colour models, depths and layouts: a page read
    // with the first page's tags (or the palette check made on the first
    // directory) gives other pixels or a refusal.
    const Variant palette{"palette", PHOTOMETRIC_PALETTE, 8, 1, kNone, Layout::Strips, false, false, false, 1, 19, 7, 3};
    // Tiles keep the 16 × 16 default; the separate CMYK page is 9 × 12 in strips of 4.
    const Variant tiled{"tiled rgb 16", PHOTOMETRIC_RGB, 16, 3, kDeflate, Layout::Tiles, false, false, false, 1, 33, 21};
    const Variant separate{"cmyk planes", PHOTOMETRIC_SEPARATED, 8, 4, kLzw, Layout::Strips, true, false, false, 1, 9, 12, 4};
    const std::vector<Variant> pages{page(40, 30), palette, tiled, separate};
    const std::string file = writeTiff(pages);
    for (std::size_t k = 0; k < pages.size(); ++k) {
        SCOPED_TRACE(pages[k].name);
        Decoded d;
        // onPage counts pages from 0, while the refusals below number them from 1: index 4 of 4
        // pages is "page 5".
        decode(file, d, decoding::onPage({}, std::int64_t(k)));
        ASSERT_EQ(d.refusal, "");
        EXPECT_EQ(d.sink.header().pages, 4);
        EXPECT_EQ(d.sink.header().width, pages[k].width);
        EXPECT_EQ(d.sink.header().height, pages[k].height);
        EXPECT_EQ(d.sink.pixels(), expectedPixels(pages[k]));
    }
    for (const auto& [file, page, refusal] :
         {std::tuple{file, 4, "The file has 4 pages; there is no page 5."},
          std::tuple{writeTiff(kPlain), 1, "The file has 1 page; there is no page 2."}}) {
        Decoded d;
        decode(file, d, decoding::onPage({}, page));
        EXPECT_EQ(d.refusal, refusal);
        EXPECT_FALSE(d.sink.started());
    }
}

TEST(TiffPages, ALoopingDirectoryChainEndsTheCountWithoutHanging)
{
    // Page 3 links back to page 2; page 1 to itself in the second file.
    std::string chain = writeTiff({page(40, 30), page(10, 10), page(7, 3)});
    // Each link is the 4 bytes that follow a directory's entries.
    const std::size_t second = read32(chain, nextDirectoryLink(chain, firstDirectory(chain)));
    const std::size_t third = read32(chain, nextDirectoryLink(chain, second));
    // Page 3's link now points back at page 2, so a walk without a check would go 2, 3, 2, ...
    // forever.
    write32(chain, nextDirectoryLink(chain, third), std::uint32_t(second));
    std::string self = writeTiff(page(40, 30));
    // The only page links to itself.
    write32(self, nextDirectoryLink(self, firstDirectory(self)), std::uint32_t(firstDirectory(self)));

    for (const auto& [file, pages] : {std::pair{chain, 3}, std::pair{self, 1}}) {
        Decoded d;
        testing::internal::CaptureStderr();
        decode(file, d);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(d.refusal, "");
        EXPECT_EQ(d.sink.header().pages, pages);
        EXPECT_EQ(d.sink.pixels(), expectedPixels(page(40, 30)));
    }
}

TEST(TiffParallel, DecodesAtOnceKeepTheirOwnErrors)
{
    // Each decode has its own libtiff handlers: a damaged file's error never
    // reaches a decode of an intact one running beside it.
    const std::string intact = writeTiff(kPlainLzw);
    const std::string damaged = overwriteStrip(kPlainLzw, 1, 0, 4, char(0xff));
    const auto expected = expectedPixels(kPlainLzw);
    int intactFailures = 0, damagedAccepted = 0;
    // The thread writes only damagedAccepted, and the main thread reads it after join.
    std::thread other([&] {
        for (int i = 0; i < 200; ++i) {
            Decoded d;
            decode(damaged, d);
            damagedAccepted += d.refusal.empty();
        }
    });
    for (int i = 0; i < 200; ++i) {
        Decoded d;
        decode(intact, d);
        // A refusal or any pixel difference counts as one failure.
        intactFailures += !d.refusal.empty() || d.sink.pixels() != expected;
    }
    other.join();
    EXPECT_EQ(intactFailures, 0);
    EXPECT_EQ(damagedAccepted, 0);
}

TEST(TiffWarnings, AnUnknownTagDoesNotRefuseTheFile)
{
    // The Software tag renumbered to a private tag nobody registered, with
    // its own type and with types libtiff does not know: libtiff warns, or
    // reports an error about that tag, and reads on.
    for (const std::uint16_t type : {std::uint16_t(TIFF_ASCII), std::uint16_t(0), std::uint16_t(0xffff)}) {
        std::string b = writeTiff(kPlainLzw);
        const Entry software = findEntry(b, TIFFTAG_SOFTWARE, firstDirectory(b));
        // Tag 65000, with the types ASCII, 0 and 0xffff; the last two are not TIFF types.
        write16(b, software.at, 65000);
        write16(b, software.at + 2, type);
        Decoded d;
        testing::internal::CaptureStderr();
        decode(b, d);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(d.refusal, "") << "type " << type;
        EXPECT_EQ(d.sink.pixels(), expectedPixels(kPlainLzw));
    }
}

// ------------------------------------------- files libtiff will not write

// A little-endian classic TIFF of one strip, written byte by byte, for
// sizes and strip contents libtiff's writer does not make.
std::string oneStripTiff(std::uint32_t width, std::uint32_t height, std::uint16_t bits, std::uint16_t compression,
                         const std::string& strip)
{
    struct Field {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    // Strip data starts after the 8-byte header, the 2-byte count, nine 12-byte entries and the
    // 4-byte link, at 122.
    const std::uint32_t dataAt = 8 + 2 + 9 * 12 + 4;
    // Tags are in ascending order, as TIFF directories require. Each field has count 1, so its
    // value fits inside the entry.
    const Field fields[] = {{TIFFTAG_IMAGEWIDTH, TIFF_LONG, width},
                            {TIFFTAG_IMAGELENGTH, TIFF_LONG, height},
                            {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, bits},
                            {TIFFTAG_COMPRESSION, TIFF_SHORT, compression},
                            {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISBLACK},
                            {TIFFTAG_STRIPOFFSETS, TIFF_LONG, dataAt},
                            {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1},
                            {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, height},
                            {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, std::uint32_t(strip.size())}};
    std::string b("II*\0", 4);
    // Zero-filled, so the next-directory link stays 0 and the file has one page.
    b.resize(8 + 2 + 9 * 12 + 4, '\0');
    // The directory starts right after the header.
    write32(b, 4, 8);
    write16(b, 8, 9);
    for (std::size_t i = 0; i < 9; ++i) {
        const std::size_t at = 10 + 12 * i;
        write16(b, at, fields[i].tag);
        write16(b, at + 2, fields[i].type);
        write32(b, at + 4, 1);
        if (fields[i].type == TIFF_SHORT)
            write16(b, at + 8, std::uint16_t(fields[i].value));
        else
            write32(b, at + 8, fields[i].value);
    }
    // The strip data follows at dataAt.
    return b + strip;
}

TEST(TiffMemory, ARowLargerThanMemoryIsRefusedNotACrash)
{
    // 2^31 − 1 × 1 bilevel pixels in one Deflate strip of a few hundred
    // kilobytes: one row of 32-bit pixels takes 8 GiB.
    const std::uint32_t width = 0x7fffffff;
    // The strip holds (2^31 − 1 + 7) / 8 = 268 435 456 zero bytes, deflated.
    const std::string file = oneStripTiff(width, 1, 1, COMPRESSION_ADOBE_DEFLATE,
                                          decoding_test::zlibOfZeros((std::uint64_t(width) + 7) / 8));
    {
        // A sink that refuses the header still sees the size claimed: at least 4 bytes for each
        // pixel of the row.
        decoding_test::HeapBandSink sink;
        sink.refuseWith("Over the budget.");
        decoding::MemorySource source(file);
        EXPECT_EQ(decoding::decodeTiff(source, sink, decoding::kStreamingLimits), "Over the budget.");
        EXPECT_GE(sink.header().wholePictureBytes, 4 * std::uint64_t(width));
    }

    if (!decoding_test::kAddressSpaceLimitable)
        GTEST_SKIP() << "a sanitizer's address space cannot be limited";
    // In a child process the address space is cut to 2 GiB, so the row's 8 GiB cannot be
    // allocated. The child prints the reason and exits 0 only for the memory refusal.
    EXPECT_EXIT(
        {
            decoding_test::limitAddressSpace(std::uint64_t(2) << 30);
            decoding::MemorySource source(file);
            decoding_test::HeapBandSink sink;
            const std::string reason = decoding::decodeTiff(source, sink, decoding::kStreamingLimits);
            std::fprintf(stderr, "%s\n", reason.c_str());
            std::_Exit(reason == "There is not enough memory for the picture's rows." ? 0 : 1);
        },
        testing::ExitedWithCode(0), "not enough memory for the picture's rows");
}

TEST(TiffBands, TallTilesComeInBandsOfAFewMegabytesAndTheirRowIsCounted)
{
    // Tiles 4096 high across 512 pixels: a band one tile high would be
    // 8 MiB. The row of tiles (16-bit RGB, 12 MiB) is what the decoder
    // holds; the bands are the strips' 256 KiB.
    Variant tall{"tall tiles", kRgb, 16, 3, kNone, Layout::Tiles};
    // 512 pixels wide in two 256-wide tiles; 4196 rows make one full row of tiles and one of 100
    // rows.
    tall.width = 512;
    tall.height = 4096 + 100;
    tall.tileWidth = 256;
    tall.tileHeight = 4096;
    Decoded d;
    decode(writeTiff(tall), d, decoding::kStreamingLimits);
    ASSERT_EQ(d.refusal, "");
    // One row of tiles is held: 512 × 4096 × 6 bytes = 12 MiB.
    EXPECT_EQ(d.sink.header().wholePictureBytes, std::uint64_t(512) * 4096 * 6);
    // A band of 128 rows of 512 four-byte pixels is 256 KiB. That makes 32 bands for the first row
    // of tiles and one for the last 100 rows.
    EXPECT_EQ(d.sink.bands(), 4096 / 128 + 1);
    EXPECT_EQ(d.sink.pixels(), expectedPixels(tall));
}

TEST(TiffColours, APalettePictureWithoutItsColourMapIsRefused)
{
    // libtiff reads such a picture of 8 bits or more as grey; of fewer bits
    // it refuses it itself. The colour map's entry is renamed to a private tag.
    for (const int bits : {4, 8, 16}) {
        SCOPED_TRACE(bits);
        Variant palette{"palette", PHOTOMETRIC_PALETTE, bits, 1, kNone};
        std::string b = writeTiff(palette);
        // Renumbering the entry to 65000 hides the colour map from the reader.
        write16(b, findEntry(b, TIFFTAG_COLORMAP, firstDirectory(b)).at, 65000);
        Decoded d;
        decode(b, d);
        EXPECT_NE(d.refusal, "");
        // Below 8 bits the test checks only that a reason exists.
        if (bits >= 8)
            EXPECT_EQ(d.refusal, "The TIFF picture is a palette picture without its colour map: the colours of its "
                                 "pixels are not in the file.");
        EXPECT_FALSE(d.sink.started());
    }
}

TEST(TiffPages, AreCountedPastLibtiffsStop)
{
    // One page, then a chain of 1,100,000 empty directories; in the second
    // file the last links back into the chain.
    constexpr std::uint32_t kChained = 1100000;
    for (const bool loops : {false, true}) {
        SCOPED_TRACE(loops ? "looping" : "ending");
        std::string b = writeTiff(page(40, 30));
        // Rounded up to an even size, so the chain starts on a word boundary.
        b.resize((b.size() + 1) / 2 * 2, '\0');
        const std::size_t chainAt = b.size();
        // Page 1 now links into the chain instead of ending the file.
        write32(b, nextDirectoryLink(b, firstDirectory(b)), std::uint32_t(chainAt));
        // Each directory is 6 bytes: a zero entry count and a link.
        b.resize(chainAt + 6 * std::size_t(kChained), '\0');
        for (std::uint32_t i = 0; i < kChained; ++i) {
            const std::size_t at = chainAt + 6 * std::size_t(i);
            // Each directory links to the next, and the last ends the chain with 0.
            std::uint32_t next = i + 1 < kChained ? std::uint32_t(at + 6) : 0;
            if (loops && i + 1 == kChained)
                next = std::uint32_t(chainAt + 6 * 600000);
            write32(b, at + 2, next);
        }
        Decoded d;
        decode(b, d);
        ASSERT_EQ(d.refusal, "");
        // 1 100 000 + 1 pages: the picture's page and the whole chain, counted once even when the
        // chain loops.
        EXPECT_EQ(d.sink.header().pages, int(kChained) + 1);
        EXPECT_EQ(d.sink.pixels(), expectedPixels(page(40, 30)));
    }
}

// manager comes first, so the error-manager pointer libjpeg holds converts back to this struct.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

[[noreturn]] void leaveJpeg(j_common_ptr info)
{
    // Jumps back to the setjmp in greyJpeg instead of letting libjpeg exit the process.
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->escape, 1);
}

// A 64 × 64 grey JPEG of a gradient: baseline, progressive with libjpeg's
// own script, or progressive with 89 scans (the DC, then eight bands of
// AC coefficients each sent in eleven successive-approximation steps), a
// valid file that asks for 89 passes over its blocks.
enum class Scans { Baseline, Progressive, Many };
std::string greyJpeg(Scans scans)
{
    constexpr int kSide = 64;
    std::vector<JSAMPLE> pixels(kSide * kSide);
    for (int i = 0; i < kSide * kSide; ++i)
        pixels[std::size_t(i)] = JSAMPLE((i % kSide) * 3 + (i / kSide));
    // Each entry is the component count, the component list, Ss, Se, Ah and Al; the DC scan comes
    // first.
    std::vector<jpeg_scan_info> script{{1, {0}, 0, 0, 0, 0}};
    for (int band = 0; band < 8; ++band) {
        // Bands of 8 coefficients, 1–8, 9–16, … 57–63, the last one 7 long.
        const int first = 1 + band * 8, last = band == 7 ? 63 : first + 7;
        // A first scan at point transform 10, then ten refinements down to 0: eleven scans per
        // band, and 8 × 11 + 1 = 89 scans in all.
        script.push_back({1, {0}, first, last, 0, 10});
        for (int al = 9; al >= 0; --al)
            script.push_back({1, {0}, first, last, al + 1, al});
    }
    jpeg_compress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = leaveJpeg;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::string result;
    // On a libjpeg error the jump returns here with 1, the block is skipped, and an empty string
    // is returned.
    if (setjmp(errors.escape) == 0) {
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &out, &size);
        info.image_width = kSide;
        info.image_height = kSide;
        info.input_components = 1;
        info.in_color_space = JCS_GRAYSCALE;
        jpeg_set_defaults(&info);
        if (scans == Scans::Progressive)
            jpeg_simple_progression(&info);
        if (scans == Scans::Many) {
            info.scan_info = script.data();
            info.num_scans = int(script.size());
        }
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            JSAMPROW row = pixels.data() + std::size_t(info.next_scanline) * kSide;
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        result.assign(reinterpret_cast<const char*>(out), size);
    }
    // Runs on both paths. out was allocated by jpeg_mem_dest and is the caller's to free.
    jpeg_destroy_compress(&info);
    std::free(out);
    return result;
}

TEST(TiffJpeg, ProgressiveStripsKeepTheBoundsOfAJpegFile)
{
    Decoded baseline;
    decode(oneStripTiff(64, 64, 8, COMPRESSION_JPEG, greyJpeg(Scans::Baseline)), baseline);
    ASSERT_EQ(baseline.refusal, "");
    // Baseline data streams, so nothing is held beside the bands.
    EXPECT_EQ(baseline.sink.header().wholePictureBytes, 0u);

    // Progressive data holds its coefficients while it is decoded (64 blocks
    // of 64 two-byte coefficients), and gives the same pixels.
    Decoded progressive;
    decode(oneStripTiff(64, 64, 8, COMPRESSION_JPEG, greyJpeg(Scans::Progressive)), progressive);
    ASSERT_EQ(progressive.refusal, "");
    // 64 × 64 pixels make 64 blocks of 8 × 8, each holding 64 two-byte coefficients: 8192 bytes.
    EXPECT_EQ(progressive.sink.header().wholePictureBytes, 64u * 64 * 2);
    EXPECT_EQ(progressive.sink.pixels(), baseline.sink.pixels());

    // The same bound on work as a JPEG file: 89 passes are refused before
    // anything is decoded; a limit above them lets the file through.
    const std::string many = oneStripTiff(64, 64, 8, COMPRESSION_JPEG, greyJpeg(Scans::Many));
    Decoded refused;
    decode(many, refused);
    EXPECT_EQ(refused.refusal, "The TIFF picture's strip 0 is a progressive JPEG that asks for more than 24 passes "
                               "over its pixels in its 89 scans, far more work than any real picture needs: it is "
                               "damaged or made to stall.");
    EXPECT_FALSE(refused.sink.started());
    decoding::DecodeLimits generous;
    generous.maxProgressiveWorkFactor = 100;
    Decoded allowed;
    decode(many, allowed, generous);
    EXPECT_EQ(allowed.refusal, "");
    EXPECT_EQ(allowed.sink.pixels(), baseline.sink.pixels());
}

} // namespace
