#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace decoding {

// A picture's resolution exactly as its file's tags store it: pixels per
// unit as a fraction in each direction (BMP and PNG store whole pixels per
// metre, JFIF whole dots per inch or per centimetre, TIFF a fraction per
// inch or per centimetre).
struct Resolution {
    enum class Unit {
        None,   // the file gives no resolution
        Aspect, // only the pixels' aspect ratio (JFIF unit 0, PNG unit 0, TIFF unit 1)
        Inch,
        Centimetre,
        Metre,
    };
    Unit unit = Unit::None;
    std::uint64_t xNumerator = 0; // pixels per unit across = xNumerator / xDenominator
    std::uint64_t xDenominator = 1;
    std::uint64_t yNumerator = 0; // and down
    std::uint64_t yDenominator = 1;
};

// The resolutions a scanner or camera writes: below 10 dpi or above 100,000
// a tag is a placeholder or damage, not a scale.
inline constexpr double kLowestScaleDpi = 10;
inline constexpr double kHighestScaleDpi = 100000;

// Square millimetres per pixel, (25.4 / dpi_x) × (25.4 / dpi_y), from the
// exact fractions: the one rational number unit² × xDen × yDen / (xNum ×
// yNum) rounded once to the nearest double (a PNG of 11811 pixels per metre
// gives 1e6 / (11811 × 11811)). Or why the picture has no usable scale, a
// sentence for the user: no resolution, only an aspect ratio, or a
// resolution outside 10 to 100,000 dpi.
std::variant<double, std::string> millimetresSquaredPerPixel(const Resolution& resolution);

} // namespace decoding
