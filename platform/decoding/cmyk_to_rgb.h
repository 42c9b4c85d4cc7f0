#pragma once

#include <QRgb>

namespace platform {

// JPEG files store CMYK inverted (Adobe's convention: 255 means no ink), so
// each stored component times the stored black gives the light left over:
// R = round(C × K / 255), G = round(M × K / 255), B = round(Y × K / 255), the
// conversion libjpeg-turbo's own tools use. No colour profile is applied.
inline QRgb cmykToRgb(quint32 c, quint32 m, quint32 y, quint32 k)
{
    // round(v / 255) for v in 0..65025, exact: v / 255 is never a half.
    const auto scaled = [](quint32 v) { return (v * 2 + 255) / 510; };
    return qRgb(int(scaled(c * k)), int(scaled(m * k)), int(scaled(y * k)));
}

// Converts a row of stored CMYK pixels (4 bytes each) to RGB32 where it lies:
// both take 4 bytes per pixel.
inline void convertCmykRowInPlace(uchar* row, qint64 width)
{
    for (qint64 x = 0; x < width; ++x) {
        uchar* p = row + 4 * x;
        const QRgb rgb = cmykToRgb(p[0], p[1], p[2], p[3]);
        *reinterpret_cast<QRgb*>(p) = rgb;
    }
}

} // namespace platform
