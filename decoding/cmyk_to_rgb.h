#pragma once

#include "sample_scaling.h"

#include <cstdint>

namespace decoding {

// JPEG files store CMYK inverted (Adobe's convention: 255 means no ink), so
// each stored component times the stored black gives the light left over:
// R = round(C × K / 255), G = round(M × K / 255), B = round(Y × K / 255), the
// conversion libjpeg-turbo's own tools use. No colour profile is applied.
constexpr std::uint32_t cmykToRgb(std::uint32_t c, std::uint32_t m, std::uint32_t y, std::uint32_t k)
{
    // round(v / 255) for v in 0..65025, exact: v / 255 is never a half.
    const auto scaled = [](std::uint32_t v) { return (v * 2 + 255) / 510; };
    return opaquePixel(scaled(c * k), scaled(m * k), scaled(y * k));
}

// Converts a row of stored CMYK pixels (4 bytes each) to surface pixels
// where it lies: both take 4 bytes per pixel.
inline void convertCmykRowInPlace(std::uint32_t* row, std::int64_t width)
{
    auto* bytes = reinterpret_cast<std::uint8_t*>(row);
    for (std::int64_t x = 0; x < width; ++x) {
        const std::uint8_t* p = bytes + 4 * x;
        row[x] = cmykToRgb(p[0], p[1], p[2], p[3]);
    }
}

} // namespace decoding
