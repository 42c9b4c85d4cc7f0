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

// The resolutions a scanner, camera or slide scanner writes: below 10 dpi
// (2.54 mm a pixel) or above 254,000 dpi (0.1 micrometre a pixel) a tag is a
// placeholder or damage, not a scale. The finest bound is half what a light
// microscope resolves at best (about 0.2 micrometre: 550 nm light over twice
// a numerical aperture of 1.4), so sampling finer shows nothing more, while
// slide scanners write 0.22 to 0.25 micrometres (40x) and down to about
// 0.12 (80x, 100x oil).
inline constexpr double kLowestScaleDpi = 10;
inline constexpr double kHighestScaleDpi = 254000;

// Square millimetres per pixel, (25.4 / dpi_x) × (25.4 / dpi_y), from the
// exact fractions: the one rational number unit² × xDen × yDen / (xNum ×
// yNum) rounded once to the nearest double (a PNG of 11811 pixels per metre
// gives 1e6 / (11811 × 11811)). Or why the picture has no usable scale, a
// sentence for the user: no resolution, only an aspect ratio, or a
// resolution outside 10 to 254,000 dpi (0.1 to 2540 micrometres a pixel).
std::variant<double, std::string> millimetresSquaredPerPixel(const Resolution& resolution);

} // namespace decoding
