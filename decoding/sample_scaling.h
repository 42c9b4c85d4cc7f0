#pragma once

#include <cstdint>

namespace decoding {

// A 16-bit sample as 8 bits: round(v × 255 / 65535), halves rounded up, in
// integers (the division is exact where it must be: no floating point).
constexpr std::uint8_t sample8From16(std::uint32_t v)
{
    return std::uint8_t((v * 255u * 2u + 65535u) / (2u * 65535u));
}

// A sample of `bits` bits (1..16) as 8 bits: round(v × 255 / max), halves up.
constexpr std::uint8_t sample8FromBits(std::uint32_t v, int bits)
{
    const std::uint32_t max = (std::uint32_t(1) << bits) - 1u;
    return std::uint8_t((std::uint64_t(v) * 255u * 2u + max) / (std::uint64_t(max) * 2u));
}

// The surface's pixel: 0xffRRGGBB in a native word.
constexpr std::uint32_t opaquePixel(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return 0xff000000u | (r << 16) | (g << 8) | b;
}

} // namespace decoding
