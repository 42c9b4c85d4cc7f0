#pragma once

#include "bmp_layout.h"

#include <QRgb>

#include <vector>

namespace platform {

// Turns the stored pixels of an uncompressed BMP into opaque 32-bit colours,
// a run of pixels at a time. Components narrower or wider than 8 bits are
// scaled so that full scale is 255: round(v × 255 / max).
class BmpPixelConverter {
public:
    explicit BmpPixelConverter(const BmpLayout& layout);

    // Converts `count` pixels whose stored bytes start at `stored`; the first
    // pixel must begin on a byte boundary. False when a pixel names a colour
    // past the end of the palette.
    bool convert(const uchar* stored, qint64 count, QRgb* out) const;

private:
    bool convertIndexed(const uchar* stored, qint64 count, QRgb* out) const;
    void convert16(const uchar* stored, qint64 count, QRgb* out) const;
    void convert24(const uchar* stored, qint64 count, QRgb* out) const;
    void convert32(const uchar* stored, qint64 count, QRgb* out) const;

    const BmpLayout& m_layout;
    bool m_standard32 = false; // 32-bit pixels as blue, green, red, unused
    std::vector<QRgb> m_lookup16; // every 16-bit pixel value's colour
    std::array<std::vector<uchar>, 3> m_scale; // per component, when not 8 bits wide
};

// The component value v of full scale max, scaled to 0..255 with rounding.
inline uchar scaleComponent(quint32 v, quint32 max)
{
    return uchar((quint64(v) * 510 + max) / (quint64(max) * 2));
}

} // namespace platform
