#pragma once

// PNG pictures written in the test through libpng's write API, with the
// pixels they must decode to computed here from their samples, independently
// of the decoder. Shared by the decoding test and the benchmark's checks.

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace png_fixture {

struct PngForm {
    int width = 13;
    int height = 11;
    int colourType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    // Palette pictures: entries in the palette (indices stay below it unless
    // badIndex is set).
    int paletteSize = 0;
    // tRNS, gAMA, cHRM, sRGB, iCCP and sBIT chunks in the file: none of them
    // may change a pixel.
    bool colourChunks = false;
    // The size of the IDAT chunks libpng writes; small values give many.
    std::size_t idatBytes = 8192;
    // Palette pictures: pixel (0, height - 1) gets this index when >= 0.
    int badIndex = -1;
};

struct Fixture {
    std::string file; // empty when libpng refused to write it
    std::vector<std::uint32_t> expected;
};

inline int channels(int colourType)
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

// 16-bit samples at the edges and around the rounding halves of v × 255 /
// 65535 (257k + 128 rounds down, 257k + 129 up): here truncating (v >> 8)
// and libpng's own scaling disagree with round-half-up.
inline const std::vector<std::uint16_t>& edgeSamples16()
{
    static const std::vector<std::uint16_t> samples{0,     1,     127,   128,   129,   256,   257,   385,
                                                    386,   32639, 32767, 32768, 32896, 32897, 65278, 65406,
                                                    65407, 65534, 65535, 1000,  50000, 12345, 40000};
    return samples;
}

// The stored sample of channel c at (x, y).
inline std::uint32_t sampleAt(const PngForm& form, int x, int y, int c)
{
    if (form.colourType == PNG_COLOR_TYPE_PALETTE) {
        if (form.badIndex >= 0 && x == 0 && y == form.height - 1)
            return std::uint32_t(form.badIndex);
        return std::uint32_t((x * 5 + y * 3) % form.paletteSize);
    }
    if (form.bitDepth == 16) {
        const auto& samples = edgeSamples16();
        return samples[std::size_t(x + 7 * y + 3 * c) % samples.size()];
    }
    const std::uint32_t hash = std::uint32_t(x * 37 + y * 11 + c * 101 + 7);
    return hash % (1u << form.bitDepth);
}

inline std::uint32_t paletteColour(int i)
{
    return 0xff000000u | (std::uint32_t((i * 53) & 255) << 16) | (std::uint32_t((i * 101 + 7) & 255) << 8) |
           std::uint32_t(255 - (i & 255));
}

// round(v × 255 / (2^bits − 1)), in floating point: an independent form of
// the decoder's integer rule (no sample lands on an exact half).
inline std::uint32_t scaled(std::uint32_t v, int bits)
{
    return std::uint32_t(std::floor(double(v) * 255.0 / double((1u << bits) - 1u) + 0.5));
}

inline std::uint32_t expectedPixel(const PngForm& form, int x, int y)
{
    if (form.colourType == PNG_COLOR_TYPE_PALETTE)
        return paletteColour(int(sampleAt(form, x, y, 0)));
    const std::uint32_t r = scaled(sampleAt(form, x, y, 0), form.bitDepth);
    if (channels(form.colourType) < 3)
        return 0xff000000u | (r << 16) | (r << 8) | r;
    const std::uint32_t g = scaled(sampleAt(form, x, y, 1), form.bitDepth);
    const std::uint32_t b = scaled(sampleAt(form, x, y, 2), form.bitDepth);
    return 0xff000000u | (r << 16) | (g << 8) | b;
}

inline std::vector<std::uint8_t> storedRow(const PngForm& form, int y)
{
    const int n = channels(form.colourType);
    const std::size_t bits = std::size_t(form.width) * std::size_t(n) * std::size_t(form.bitDepth);
    std::vector<std::uint8_t> row((bits + 7) / 8, 0);
    std::size_t bit = 0;
    for (int x = 0; x < form.width; ++x)
        for (int c = 0; c < n; ++c) {
            const std::uint32_t v = sampleAt(form, x, y, c);
            if (form.bitDepth == 16) {
                row[bit / 8] = std::uint8_t(v >> 8);
                row[bit / 8 + 1] = std::uint8_t(v);
            } else if (form.bitDepth == 8) {
                row[bit / 8] = std::uint8_t(v);
            } else {
                row[bit / 8] |= std::uint8_t(v << (8 - form.bitDepth - int(bit % 8)));
            }
            bit += std::size_t(form.bitDepth);
        }
    return row;
}

inline void appendBytes(png_structp png, png_bytep data, std::size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

inline void failWrite(png_structp png, png_const_charp) { png_longjmp(png, 1); }
inline void ignoreWarning(png_structp, png_const_charp) {}

inline void writeRawChunk(png_structp png, const char* name, const std::string& data)
{
    png_write_chunk(png, reinterpret_cast<png_const_bytep>(name), reinterpret_cast<png_const_bytep>(data.data()),
                    data.size());
}

inline std::string writePng(const PngForm& form)
{
    std::string out;
    std::vector<std::vector<std::uint8_t>> rows;
    for (int y = 0; y < form.height; ++y)
        rows.push_back(storedRow(form, y));
    std::vector<png_color> palette;
    for (int i = 0; i < form.paletteSize; ++i) {
        const std::uint32_t c = paletteColour(i);
        palette.push_back({png_byte(c >> 16), png_byte(c >> 8), png_byte(c)});
    }
    std::vector<png_byte> paletteAlpha(std::size_t(form.paletteSize), 0x40);
    png_color_16 transparent{};
    transparent.gray = png_uint_16(sampleAt(form, 0, 0, 0));
    transparent.red = transparent.gray;

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, failWrite, ignoreWarning);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, nullptr);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_compression_buffer_size(png, form.idatBytes);
    if (form.badIndex >= 0)
        png_set_check_for_invalid_index(png, -1);
    png_set_IHDR(png, info, png_uint_32(form.width), png_uint_32(form.height), form.bitDepth, form.colourType,
                 form.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (form.colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette.data(), form.paletteSize);
    if (form.colourChunks && (form.colourType & PNG_COLOR_MASK_ALPHA) == 0)
        png_set_tRNS(png, info, paletteAlpha.data(), form.paletteSize, &transparent);
    png_write_info_before_PLTE(png, info);
    if (form.colourChunks) {
        writeRawChunk(png, "gAMA", std::string("\x00\x00\x75\x30", 4)); // 0.3
        writeRawChunk(png, "cHRM", std::string(32, '\x10'));
        writeRawChunk(png, "sRGB", std::string(1, '\x01'));
        writeRawChunk(png, "sBIT", std::string(std::size_t(form.colourType == PNG_COLOR_TYPE_PALETTE
                                                                ? 3
                                                                : channels(form.colourType)),
                                               '\x01'));
        writeRawChunk(png, "iCCP", std::string("profile\0\0\x78\x9c\x03\x00\x00\x00\x00\x01", 17));
    }
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < form.height; ++y)
            png_write_row(png, rows[std::size_t(y)].data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

inline Fixture makeFixture(const PngForm& form)
{
    Fixture fixture;
    fixture.file = writePng(form);
    for (int y = 0; y < form.height; ++y)
        for (int x = 0; x < form.width; ++x)
            fixture.expected.push_back(expectedPixel(form, x, y));
    return fixture;
}

} // namespace png_fixture
