#pragma once

#include <cstdint>
#include <string>

namespace measure {

// An area in mm2 from the line slope * pixels + intercept, remembering the
// precision it was computed in: single precision while the count is below
// 32768, double from there on, the intercept added in that same precision.
struct CalibratedArea {
    double value = 0.0;
    bool singlePrecision = true;
};

// Should single precision overflow (a slope near FLT_MAX), the area is
// computed in double instead, so it is always finite.
CalibratedArea calibratedArea(float slope, float intercept, std::uint64_t pixels);

// An area of a scale with no intercept (a picture's resolution, a reference
// object): mm2PerPixel × pixels, one double product.
CalibratedArea scaledArea(double mm2PerPixel, std::uint64_t pixels);

// Two decimals, at least one digit before the separator, no grouping, rounded
// half away from zero on the shortest decimal form of the value in its own
// precision (a single-precision 2.675 shows "2.68"). A value that rounds to
// zero shows "0.00" whatever its sign.
std::string formatArea(const CalibratedArea& area, char decimalSeparator);

// A pixel count as a plain whole number.
std::string formatCount(std::uint64_t count);

} // namespace measure
