#pragma once

#include <cstdint>

namespace measure {

// The shape and colour of one object, as whole numbers counted in the
// labelling pass; every decimal column is formed from them by the functions
// below, so every route that prints them prints the same bytes.
struct ObjectShape {
    // The Crofton perimeter with four directions (as scikit-image's
    // perimeter_crofton(mask, directions=4) on the object's own mask, its
    // holes' borders included) is π/4 · axisRuns + π/(4√2) · diagonalRuns:
    // axisRuns counts the object's runs along rows and along columns (its
    // pixels whose right neighbour, and those whose upper neighbour, is not
    // the object's), diagonalRuns its runs along both diagonals (pixels whose
    // upper-left, and those whose upper-right, neighbour is not the object's).
    std::uint64_t axisRuns = 0;
    std::uint64_t diagonalRuns = 0;
    // Enclosed light regions (joined with the light pixels' connectivity,
    // the other one): 1 − the object's Euler number.
    std::uint64_t holes = 0;
    // Twice the area of the convex hull of the object's pixel squares (the
    // polygon through the hull of their corners): a whole number.
    std::uint64_t hullTwiceArea = 0;
    // The square of the largest distance between two corners of its pixel
    // squares (the hull's diameter), in pixels².
    std::uint64_t feretSquared = 0;
    // Sums of the 8-bit red, green and blue samples of its pixels; 0 when
    // the labeller was given no colours.
    std::uint64_t sumR = 0;
    std::uint64_t sumG = 0;
    std::uint64_t sumB = 0;
};

bool operator==(const ObjectShape& a, const ObjectShape& b);

// perimeter_px: π/4 · axisRuns + π/(4√2) · diagonalRuns.
double perimeterPx(const ObjectShape& shape);
// circularity: 4π · pixels / perimeter_px², not capped (a single pixel gives
// 1.75); 0 for no pixels.
double circularity(const ObjectShape& shape, std::uint64_t pixels);
// hull_area_px: hullTwiceArea / 2.
double hullAreaPx(const ObjectShape& shape);
// solidity: pixels / hull_area_px; 0 for no pixels.
double solidity(const ObjectShape& shape, std::uint64_t pixels);
// feret_max_px: √feretSquared.
double feretMaxPx(const ObjectShape& shape);
// mean of the samples: sum / pixels; 0 for no pixels.
double meanSample(std::uint64_t sum, std::uint64_t pixels);

} // namespace measure
