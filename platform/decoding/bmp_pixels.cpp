/*
 * Converts runs of stored BMP pixels into opaque QRgb values as the layout describes. The
 * constructor prepares per-layout tables: a colour for every 16-bit value, and for 32-bit pixels a
 * flag for the common 8-8-8 masks plus scale tables for components that are neither 8 bits nor 16
 * bits or wider. convert() then picks the path by bits per pixel. Only palette pictures can fail,
 * on an index past the palette.
 */
#include "bmp_pixels.h"

#include <QtEndian>

namespace platform {
namespace {

// Component scale tables are built up to this width; wider components (up to
// the 32 bits a mask may span) are scaled pixel by pixel.
constexpr int kMaxTabledComponentBits = 16;

} // namespace

BmpPixelConverter::BmpPixelConverter(const BmpLayout& layout) : m_layout(layout)
{
    const auto& masks = layout.masks;
    if (layout.bitsPerPixel == 16) {
        // 65536 entries cover every possible 16-bit pixel, so convert16 makes one lookup per pixel
        // whatever the masks are.
        m_lookup16.resize(65536);
        for (quint32 value = 0; value < 65536; ++value) {
            uchar rgb[3];
            for (size_t i = 0; i < 3; ++i)
                rgb[i] = scaleComponent((value & masks[i].mask) >> masks[i].shift, masks[i].max);
            m_lookup16[value] = qRgb(rgb[0], rgb[1], rgb[2]);
        }
    } else if (layout.bitsPerPixel == 32) {
        m_standard32 = masks[0].mask == 0xFF0000 && masks[1].mask == 0xFF00 && masks[2].mask == 0xFF;
        for (size_t i = 0; i < 3; ++i) {
            // Components with a full scale of 255 need no scaling, and those reaching 65536 are
            // scaled pixel by pixel in convert32, so no table has more than 65536 entries.
            if (masks[i].max == 255 || masks[i].max >= (quint32(1) << kMaxTabledComponentBits))
                continue;
            m_scale[i].resize(masks[i].max + 1);
            for (quint32 v = 0; v <= masks[i].max; ++v)
                m_scale[i][v] = scaleComponent(v, masks[i].max);
        }
    }
}

bool BmpPixelConverter::convert(const uchar* stored, qint64 count, QRgb* out) const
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
        // Every other width is a palette index.
        return convertIndexed(stored, count, out);
    }
}

bool BmpPixelConverter::convertIndexed(const uchar* stored, qint64 count, QRgb* out) const
{
    const int bits = m_layout.bitsPerPixel;
    const QRgb* palette = m_layout.palette.data();
    const quint32 paletteSize = quint32(m_layout.paletteSize);
    if (bits == 8) {
        for (qint64 x = 0; x < count; ++x) {
            const quint32 index = stored[x];
            // One index the palette lacks fails the whole piece.
            if (index >= paletteSize)
                return false;
            out[x] = palette[index];
        }
        return true;
    }
    // The leftmost pixel sits in the highest bits of its byte.
    const int perByte = 8 / bits;
    const quint32 indexMask = (1u << bits) - 1;
    for (qint64 x = 0; x < count; ++x) {
        // At 4 bits, x = 0 gives shift 4 (the high nibble) and x = 1 gives shift 0; at 1 bit, x =
        // 0 gives shift 7 and x = 7 gives shift 0.
        const int shift = 8 - bits * (1 + int(x % perByte));
        const quint32 index = (stored[x / perByte] >> shift) & indexMask;
        if (index >= paletteSize)
            return false;
        out[x] = palette[index];
    }
    return true;
}

void BmpPixelConverter::convert16(const uchar* stored, qint64 count, QRgb* out) const
{
    const QRgb* lookup = m_lookup16.data();
    for (qint64 x = 0; x < count; ++x)
        out[x] = lookup[qFromLittleEndian<quint16>(stored + 2 * x)];
}

void BmpPixelConverter::convert24(const uchar* stored, qint64 count, QRgb* out) const
{
    // Four pixels as three little-endian words (b0 g0 r0 b1 | g1 r1 b2 g2 |
    // r2 b3 g3 r3): word loads and shifts instead of twelve byte loads. The
    // opaque alpha overwrites the neighbour's byte that each shift drags in.
    qint64 x = 0;
    // The three word loads read exactly the twelve bytes of the four pixels, never past the run.
    for (; x + 4 <= count; x += 4) {
        const uchar* p = stored + 3 * x;
        const quint32 a = qFromLittleEndian<quint32>(p);
        const quint32 b = qFromLittleEndian<quint32>(p + 4);
        const quint32 c = qFromLittleEndian<quint32>(p + 8);
        out[x] = 0xFF000000u | a;
        out[x + 1] = 0xFF000000u | a >> 24 | b << 8;
        out[x + 2] = 0xFF000000u | b >> 16 | c << 16;
        out[x + 3] = 0xFF000000u | c >> 8;
    }
    // The last zero to three pixels are converted byte by byte.
    for (; x < count; ++x) {
        const uchar* p = stored + 3 * x;
        out[x] = 0xFF000000u | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
    }
}

void BmpPixelConverter::convert32(const uchar* stored, qint64 count, QRgb* out) const
{
    // With blue in the low byte, green next and red above, the little-endian word already has
    // QRgb's layout; only its top byte is replaced by opaque alpha.
    if (m_standard32) {
        for (qint64 x = 0; x < count; ++x)
            out[x] = 0xFF000000u | qFromLittleEndian<quint32>(stored + 4 * x);
        return;
    }
    const auto& masks = m_layout.masks;
    for (qint64 x = 0; x < count; ++x) {
        const quint32 value = qFromLittleEndian<quint32>(stored + 4 * x);
        quint32 rgb[3];
        for (size_t i = 0; i < 3; ++i) {
            const quint32 v = (value & masks[i].mask) >> masks[i].shift;
            // Follows the constructor's split: 8-bit components as stored, tabled components
            // looked up, the widest ones scaled each time.
            if (masks[i].max == 255)
                rgb[i] = v;
            else if (!m_scale[i].empty())
                rgb[i] = m_scale[i][v];
            else
                rgb[i] = scaleComponent(v, masks[i].max);
        }
        out[x] = qRgb(int(rgb[0]), int(rgb[1]), int(rgb[2]));
    }
}

} // namespace platform
