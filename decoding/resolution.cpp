/*
 * Turns a file's stored resolution into square millimetres per pixel, or into a sentence saying
 * why the picture has no scale. millimetresSquaredPerPixel refuses a missing resolution, an
 * aspect-only one and a zero part. It then checks each direction's dots per inch in floating point
 * against the plausible range. Only after that does it build the area as a 128-bit fraction,
 * cancelling common factors, and convert it to double at the end.
 */
#include "resolution.h"

#include <cstdio>
#include <numeric>

namespace decoding {

namespace {

using Wide = unsigned __int128;

// Pixels per inch of one direction, for the plausibility check only.
double dotsPerInch(std::uint64_t numerator, std::uint64_t denominator, Resolution::Unit unit)
{
    const double perUnit = double(numerator) / double(denominator);
    switch (unit) {
    case Resolution::Unit::Centimetre: return perUnit * 2.54;
    // 11811 pixels per metre gives 11811 × 0.0254 = 299.9994 dpi.
    case Resolution::Unit::Metre: return perUnit * 0.0254;
    default: return perUnit;
    }
}

// Euclid's algorithm on 128-bit values; gcd(a, 0) is a.
Wide gcd(Wide a, Wide b)
{
    while (b != 0) {
        const Wide r = a % b;
        a = b;
        b = r;
    }
    return a;
}

std::string dpiText(double dpi)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", dpi);
    return text;
}

} // namespace

std::variant<double, std::string> millimetresSquaredPerPixel(const Resolution& r)
{
    switch (r.unit) {
    case Resolution::Unit::None:
        return std::string("The file gives no resolution (dots per inch), so it has no scale of its own.");
    case Resolution::Unit::Aspect:
        return std::string("The file gives only the pixels' aspect ratio, no resolution, so it has no scale of its "
                           "own.");
    default: break;
    }
    if (r.xNumerator == 0 || r.yNumerator == 0 || r.xDenominator == 0 || r.yDenominator == 0)
        return std::string("The file gives a resolution of 0, so it has no scale of its own.");
    const double dpiX = dotsPerInch(r.xNumerator, r.xDenominator, r.unit);
    const double dpiY = dotsPerInch(r.yNumerator, r.yDenominator, r.unit);
    for (const double dpi : {dpiX, dpiY}) {
        // The negated range test also fails for a NaN, not only for values outside the bounds.
        if (!(dpi >= kLowestScaleDpi && dpi <= kHighestScaleDpi))
            return "The file gives a resolution of " + dpiText(dpiX) + " x " + dpiText(dpiY) + " dpi ("
                   + dpiText(25400.0 / dpiX) + " x " + dpiText(25400.0 / dpiY)
                   + " microns per pixel), which no scanner or camera writes (10 to 254000 dpi, 0.1 to 2540 "
                   "microns per pixel), so it is not taken as a scale.";
    }
    // Millimetres per unit as a fraction: 25.4 = 254 / 10.
    Wide unitNumerator = 1000;
    Wide unitDenominator = 1;
    if (r.unit == Resolution::Unit::Inch) {
        unitNumerator = 254;
        unitDenominator = 10;
    } else if (r.unit == Resolution::Unit::Centimetre) {
        unitNumerator = 10;
    }
    // Each direction's fraction is reduced first, so the products below start smaller.
    const std::uint64_t xg = std::gcd(r.xNumerator, r.xDenominator);
    const std::uint64_t yg = std::gcd(r.yNumerator, r.yDenominator);
    // mm² per pixel = unit² × xDen × yDen / (xNum × yNum). Every format
    // stores its numbers in at most 32 bits, so the products stay far below
    // 2^128 with the unit's factors (at most 254²) in them.
    Wide numerator = Wide(r.xDenominator / xg) * Wide(r.yDenominator / yg);
    Wide denominator = Wide(r.xNumerator / xg) * Wide(r.yNumerator / yg);
    Wide g = gcd(numerator, denominator);
    numerator /= g;
    denominator /= g;
    // The unit enters squared, once per pass, and common factors are cancelled before each
    // multiplication. With 11811 pixels per metre, 1000 shares no factor with 11811² = 139499721,
    // so the result is 1e6 / 139499721.
    for (int i = 0; i < 2; ++i) {
        const Wide un = gcd(unitNumerator, denominator);
        const Wide ud = gcd(unitDenominator, numerator);
        const Wide a = unitNumerator / un;
        const Wide b = unitDenominator / ud;
        numerator = numerator / ud;
        denominator = denominator / un;
        numerator *= a;
        denominator *= b;
    }
    // When both parts are at most 2^53, each converts to double exactly, so only the division
    // rounds. Larger parts are divided in long double.
    constexpr Wide kExactDoubles = Wide(1) << 53;
    if (numerator <= kExactDoubles && denominator <= kExactDoubles)
        return double(numerator) / double(denominator); // one rounding
    return double(static_cast<long double>(numerator) / static_cast<long double>(denominator));
}

} // namespace decoding
