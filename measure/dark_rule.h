#pragma once

#include "packed_color.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace measure {

// Which number of a pixel is compared with the limit T.
//  - Packed: the packed colour R + 256 G + 65536 B against the packed grey
//    of T, (T + 256 T) + 65536 T: for a grey pixel simply "darker than T",
//    for a coloured one blue decides first, then green, then red. The
//    program's own rule and the default.
//  - Brightness: the whole number (299 R + 587 G + 114 B + 500) div 1000,
//    0..255, against T itself.
// In both a pixel is dark when its number is strictly below the limit.
enum class DarkRule { Packed, Brightness };

// "packed" or "brightness", as the batch program and the results name them.
std::string_view ruleName(DarkRule rule);
// The rule a name means (exact, lower case); nothing for any other text.
std::optional<DarkRule> ruleFromName(std::string_view name);

// The brightness of a surface pixel (0xAARRGGBB, alpha ignored), 0..255.
constexpr std::int32_t brightnessFromArgb(std::uint32_t argb)
{
    const std::uint32_t red = (argb >> 16) & 0xFFu;
    const std::uint32_t green = (argb >> 8) & 0xFFu;
    const std::uint32_t blue = argb & 0xFFu;
    // (x + 500) div 1000 as ((x + 500) div 8) div 125, the last by a multiply
    // and shift that is exact below 2^15: 32-bit operations only, which
    // vector units have (the tests compare every colour with the division).
    const std::uint32_t eighths = (299u * red + 587u * green + 114u * blue + 500u) >> 3;
    return static_cast<std::int32_t>((eighths * 33555u) >> 22);
}

// The number the rule compares: a packed colour 0..16777215 or a
// brightness 0..255.
constexpr std::int32_t ruleValue(DarkRule rule, std::uint32_t argb)
{
    return rule == DarkRule::Packed ? packedFromArgb(argb) : brightnessFromArgb(argb);
}

// A limit as the scan applies it: dark iff ruleValue(rule, pixel) < below.
// Every rule value is a whole number, so the double limit becomes the whole
// number `below` once, exactly.
struct DarkTest {
    DarkRule rule = DarkRule::Packed;
    std::int32_t below = 0; // 0: nothing is dark; one above the largest value: everything
};

// The test for limit T as read from the limit text (any double: no rounding,
// no clamping by the caller; NaN darkens nothing, +infinity everything).
DarkTest darkTestFor(DarkRule rule, double limit);

constexpr bool isDark(const DarkTest& test, std::uint32_t argb) { return ruleValue(test.rule, argb) < test.below; }

} // namespace measure
