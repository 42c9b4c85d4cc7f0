#pragma once

#include <cstdint>

namespace measure {

// A colour as one number, R + 256 * G + 65536 * B (0x00BBGGRR), each
// component 0..255: black 0, white 16777215. The dark test compares colours
// in this form, so blue weighs most.
using PackedColor = std::int32_t;

inline constexpr PackedColor kBlack = 0;
inline constexpr PackedColor kWhite = 16777215;
// Dark pixels are painted this green (R 0, G 128, B 0).
inline constexpr PackedColor kMarkGreen = 32768;

// The picture surface holds 0xAARRGGBB pixels (Qt's RGB32 order): red and
// blue trade places against the packed form. Alpha is ignored.
constexpr PackedColor packedFromArgb(std::uint32_t argb)
{
    return static_cast<PackedColor>(((argb & 0x0000FFu) << 16) | (argb & 0x00FF00u)
                                    | ((argb >> 16) & 0x0000FFu));
}

// The opaque surface pixel for a packed colour (bits above 0xFFFFFF ignored).
constexpr std::uint32_t argbFromPacked(PackedColor color)
{
    const auto c = static_cast<std::uint32_t>(color);
    return 0xFF000000u | ((c & 0x0000FFu) << 16) | (c & 0x00FF00u) | ((c >> 16) & 0x0000FFu);
}

} // namespace measure
