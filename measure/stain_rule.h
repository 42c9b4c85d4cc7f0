#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace measure {

// Colour deconvolution (Ruifrok and Johnston, 2001). A pixel's optical
// density per channel is OD_c = -log10((I_c + 1) / 256), I_c = 0 .. 255 its
// red, green or blue, so 0 <= OD_c <= log10(256). Each stain is a unit
// vector of optical densities (its row of the stain matrix M); the
// densities of the stains are OD M^-1, OD the row (OD_r, OD_g, OD_b). Where
// two stains are given the third row is the normalised cross product of the
// two.
//
// A stain's density is computed in double precision as
// OD_r w_r + OD_g w_g + OD_b w_b, left to right and without fused
// multiply-adds, w being the stain's column of M^-1, and is then rounded to
// whole thousandths: floor(1000 D + 0.5). That whole number is what the
// limit sees: a pixel is positive where it is above the limit, exactly.

// The three weights (w_r, w_g, w_b) that give one stain's density.
using StainWeights = std::array<double, 3>;

// A stain matrix as read and checked: its names, its unit rows and the
// columns of its inverse.
struct StainMatrix {
    std::array<std::string, 3> names;
    std::array<std::array<double, 3>, 3> vectors{}; // rows, each of length 1
    std::array<StainWeights, 3> weights{};          // weights[s]: stain s's column of the inverse
    int given = 0;                                  // 2 or 3 rows read; the third made when 2
};

// The matrix of two or three optical-density vectors (each with a positive
// length; normalised here). Nothing when the rows do not span three
// dimensions (two parallel, or a third in their plane).
std::optional<StainMatrix> stainMatrixOf(const std::array<std::string, 3>& names,
                                         const std::array<std::array<double, 3>, 3>& vectors, int given);

// The text of a stain-vectors file: two or three lines "name r g b" (blank
// lines and lines starting with '#' ignored; '.' as decimal point). The
// matrix, or the reason it is refused as `reason`.
std::optional<StainMatrix> readStainVectors(std::string_view text, std::string& reason);

// The published matrices the named stain rules use: haematoxylin and DAB
// (H 0.650 0.704 0.286, DAB 0.268 0.570 0.776) and haematoxylin and eosin
// (H 0.644211 0.716556 0.266844, E 0.092789 0.954111 0.283111).
const StainMatrix& haematoxylinDabMatrix();
const StainMatrix& haematoxylinEosinMatrix();

// OD_c for a channel value, as above.
double opticalDensity(std::uint8_t value);

// The stain's density of a surface pixel (0xAARRGGBB, alpha ignored) in
// whole thousandths, as above.
std::int32_t stainThousandths(const StainWeights& weights, std::uint32_t argb);

// The three products OD_c(v) × w_c for every channel value v, for loops over
// many pixels: the same products, so the same densities, as
// stainThousandths computes one by one.
struct StainProducts {
    std::array<double, 256> red{};
    std::array<double, 256> green{};
    std::array<double, 256> blue{};
};

StainProducts stainProducts(const StainWeights& weights);

// floor(1000 D + 0.5), D clamped to ±10^6 first, as stainThousandths.
inline std::int32_t roundedThousandths(double density)
{
    const double clamped = density < -1e6 ? -1e6 : density > 1e6 ? 1e6 : density;
    const double scaled = clamped * 1000.0 + 0.5;
    // floor by truncation, one less for a negative value with a fraction.
    const auto whole = static_cast<std::int32_t>(scaled);
    return whole - (static_cast<double>(whole) > scaled ? 1 : 0);
}

inline std::int32_t stainThousandths(const StainProducts& products, std::uint32_t argb)
{
    return roundedThousandths(products.red[(argb >> 16) & 0xFFu] + products.green[(argb >> 8) & 0xFFu]
                              + products.blue[argb & 0xFFu]);
}

} // namespace measure
