#include "bmp_pixels.h"

#include "sample_scaling.h"

#include <bit>
#include <cstring>

namespace decoding {
namespace {

// Little-endian loads; memcpy lets the compiler use one unaligned load.
inline std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
inline std::uint32_t le32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    return v;
}

// Component scale tables are built up to this width; wider components (up to
// the 32 bits a mask may span) are scaled pixel by pixel.
constexpr int kMaxTabledComponentBits = 16;

} // namespace

BmpPixelConverter::BmpPixelConverter(const BmpLayout& layout) : m_layout(layout)
{
    const auto& masks = layout.masks;
    if (layout.bitsPerPixel == 16) {
        m_lookup16.resize(65536);
        for (std::uint32_t value = 0; value < 65536; ++value) {
            std::uint8_t rgb[3];
            for (size_t i = 0; i < 3; ++i)
                rgb[i] = scaleComponent((value & masks[i].mask) >> masks[i].shift, masks[i].max);
            m_lookup16[value] = opaquePixel(rgb[0], rgb[1], rgb[2]);
        }
    } else if (layout.bitsPerPixel == 32) {
        m_standard32 = masks[0].mask == 0xFF0000 && masks[1].mask == 0xFF00 && masks[2].mask == 0xFF;
        for (size_t i = 0; i < 3; ++i) {
            if (masks[i].max == 255 || masks[i].max >= (std::uint32_t(1) << kMaxTabledComponentBits))
                continue;
            m_scale[i].resize(masks[i].max + 1);
            for (std::uint32_t v = 0; v <= masks[i].max; ++v)
                m_scale[i][v] = scaleComponent(v, masks[i].max);
        }
    }
}

bool BmpPixelConverter::convert(const std::uint8_t* stored, std::int64_t count, std::uint32_t* out) const
{
    switch (m_layout.bitsPerPixel) {
    case 16:
        convert16(stored, count, out);
        return true;
    case 24:
        convert24(stored, count, out);
        return true;
    case 32:
        convert32(stored, count, out);
        return true;
    default:
        return convertIndexed(stored, count, out);
    }
}

bool BmpPixelConverter::convertIndexed(const std::uint8_t* stored, std::int64_t count, std::uint32_t* out) const
{
    const int bits = m_layout.bitsPerPixel;
    const std::uint32_t* palette = m_layout.palette.data();
    const std::uint32_t paletteSize = std::uint32_t(m_layout.paletteSize);
    if (bits == 8) {
        for (std::int64_t x = 0; x < count; ++x) {
            const std::uint32_t index = stored[x];
            if (index >= paletteSize)
                return false;
            out[x] = palette[index];
        }
        return true;
    }
    // The leftmost pixel sits in the highest bits of its byte.
    if (bits == 1 && paletteSize >= 2) {
        // Two colours and every index valid: whole bytes of eight pixels at
        // a time (a 60000-pixel-square scan has 3.6 billion of them).
        const std::uint32_t colours[2] = {palette[0], palette[1]};
        std::int64_t x = 0;
        for (; x + 8 <= count; x += 8) {
            const std::uint32_t byte = stored[x / 8];
            for (int i = 0; i < 8; ++i)
                out[x + i] = colours[(byte >> (7 - i)) & 1];
        }
        for (; x < count; ++x)
            out[x] = colours[(stored[x / 8] >> (7 - x % 8)) & 1];
        return true;
    }
    const int perByte = 8 / bits;
    const std::uint32_t indexMask = (1u << bits) - 1;
    for (std::int64_t x = 0; x < count; ++x) {
        const int shift = 8 - bits * (1 + int(x % perByte));
        const std::uint32_t index = (stored[x / perByte] >> shift) & indexMask;
        if (index >= paletteSize)
            return false;
        out[x] = palette[index];
    }
    return true;
}

void BmpPixelConverter::convert16(const std::uint8_t* stored, std::int64_t count, std::uint32_t* out) const
{
    const std::uint32_t* lookup = m_lookup16.data();
    for (std::int64_t x = 0; x < count; ++x)
        out[x] = lookup[le16(stored + 2 * x)];
}

void BmpPixelConverter::convert24(const std::uint8_t* stored, std::int64_t count, std::uint32_t* out) const
{
    // Four pixels as three little-endian words (b0 g0 r0 b1 | g1 r1 b2 g2 |
    // r2 b3 g3 r3): word loads and shifts instead of twelve byte loads. The
    // opaque alpha overwrites the neighbour's byte that each shift drags in.
    std::int64_t x = 0;
    for (; x + 4 <= count; x += 4) {
        const std::uint8_t* p = stored + 3 * x;
        const std::uint32_t a = le32(p);
        const std::uint32_t b = le32(p + 4);
        const std::uint32_t c = le32(p + 8);
        out[x] = 0xFF000000u | a;
        out[x + 1] = 0xFF000000u | a >> 24 | b << 8;
        out[x + 2] = 0xFF000000u | b >> 16 | c << 16;
        out[x + 3] = 0xFF000000u | c >> 8;
    }
    for (; x < count; ++x) {
        const std::uint8_t* p = stored + 3 * x;
        out[x] = 0xFF000000u | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
}

void BmpPixelConverter::convert32(const std::uint8_t* stored, std::int64_t count, std::uint32_t* out) const
{
    if (m_standard32) {
        for (std::int64_t x = 0; x < count; ++x)
            out[x] = 0xFF000000u | le32(stored + 4 * x);
        return;
    }
    const auto& masks = m_layout.masks;
    for (std::int64_t x = 0; x < count; ++x) {
        const std::uint32_t value = le32(stored + 4 * x);
        std::uint32_t rgb[3];
        for (size_t i = 0; i < 3; ++i) {
            const std::uint32_t v = (value & masks[i].mask) >> masks[i].shift;
            if (masks[i].max == 255)
                rgb[i] = v;
            else if (!m_scale[i].empty())
                rgb[i] = m_scale[i][v];
            else
                rgb[i] = scaleComponent(v, masks[i].max);
        }
        out[x] = opaquePixel(rgb[0], rgb[1], rgb[2]);
    }
}

} // namespace decoding
