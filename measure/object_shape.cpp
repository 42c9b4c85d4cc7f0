#include "object_shape.h"

#include <cmath>

namespace measure {

namespace {

// π/4 and π/(4√2), the weights of a run along an axis and along a diagonal
// (the Crofton formula's π/n over the number of lines per pixel in each of
// n = 4 directions; the diagonals' lines lie √2 apart).
constexpr double kAxisWeight = 0.78539816339744830962;
constexpr double kDiagonalWeight = 0.55536036726979578088;
constexpr double kPi = 3.14159265358979323846;

} // namespace

bool operator==(const ObjectShape& a, const ObjectShape& b)
{
    return a.axisRuns == b.axisRuns && a.diagonalRuns == b.diagonalRuns && a.holes == b.holes
           && a.hullTwiceArea == b.hullTwiceArea && a.feretSquared == b.feretSquared && a.sumR == b.sumR
           && a.sumG == b.sumG && a.sumB == b.sumB;
}

double perimeterPx(const ObjectShape& s)
{
    return kAxisWeight * double(s.axisRuns) + kDiagonalWeight * double(s.diagonalRuns);
}

double circularity(const ObjectShape& s, std::uint64_t pixels)
{
    const double perimeter = perimeterPx(s);
    if (pixels == 0 || !(perimeter > 0.0))
        return 0.0;
    return 4.0 * kPi * double(pixels) / (perimeter * perimeter);
}

double hullAreaPx(const ObjectShape& s) { return double(s.hullTwiceArea) / 2.0; }

double solidity(const ObjectShape& s, std::uint64_t pixels)
{
    if (pixels == 0 || s.hullTwiceArea == 0)
        return 0.0;
    return double(pixels) / hullAreaPx(s);
}

double feretMaxPx(const ObjectShape& s) { return std::sqrt(double(s.feretSquared)); }

double meanSample(std::uint64_t sum, std::uint64_t pixels) { return pixels ? double(sum) / double(pixels) : 0.0; }

} // namespace measure
