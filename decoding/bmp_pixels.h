#pragma once

#include "bmp_layout.h"

#include <array>
#include <cstdint>

#include <vector>

namespace decoding {

// Turns the stored pixels of an uncompressed BMP into opaque 32-bit colours,
// a run of pixels at a time. Components narrower or wider than 8 bits are
// scaled so that full scale is 255: round(v × 255 / max).
class BmpPixelConverter {
public:
    explicit BmpPixelConverter(const BmpLayout& layout);

    // Converts `count` pixels whose stored bytes start at `stored`; the first
    // pixel must begin on a byte boundary. False when a pixel names a colour
    // past the end of the palette.
    bool convert(const std::uint8_t* stored, std::int64_t count, std::uint32_t* out) const;

private:
    bool convertIndexed(const std::uint8_t* stored, std::int64_t count, std::uint32_t* out) const;
    void convert16(const std::uint8_t* stored, std::int64_t count, std::uint32_t* out) const;
    void convert24(const std::uint8_t* stored, std::int64_t count, std::uint32_t* out) const;
    void convert32(const std::uint8_t* stored, std::int64_t count, std::uint32_t* out) const;

    const BmpLayout& m_layout;
    bool m_standard32 = false; // 32-bit pixels as blue, green, red, unused
    std::vector<std::uint32_t> m_lookup16; // every 16-bit pixel value's colour
    std::array<std::vector<std::uint8_t>, 3> m_scale; // per component, when not 8 bits wide
};

// The component value v of full scale max, scaled to 0..255 with rounding.
inline std::uint8_t scaleComponent(std::uint32_t v, std::uint32_t max)
{
    return std::uint8_t((std::uint64_t(v) * 510 + max) / (std::uint64_t(max) * 2));
}

} // namespace decoding
