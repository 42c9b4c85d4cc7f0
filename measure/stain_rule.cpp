/*
 * Builds stain matrices for colour deconvolution and turns pixels into stain densities.
 * readStainVectors parses "name r g b" lines into raw vectors and hands them to stainMatrixOf,
 * which normalises them, completes a two-stain set with a cross product and inverts the matrix by
 * its adjugate. The two built-in matrices go through stainMatrixOf once, on their first call. One
 * table of 256 optical densities, built on first use, feeds both stainThousandths and
 * stainProducts, so the per-pixel path and the table-driven path add the same doubles in the same
 * order.
 */
#include "stain_rule.h"

#include <charconv>
#include <cmath>

namespace measure {

namespace {

std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    // Perpendicular to both a and b; its length is zero when they are parallel, which unit() then
    // refuses.
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double length(const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

std::optional<std::array<double, 3>> unit(const std::array<double, 3>& v)
{
    const double size = length(v);
    // Zero, NaN and infinite lengths all fail this test, so only a vector that can be scaled to
    // length 1 gives a result.
    if (!(size > 0.0) || !std::isfinite(size))
        return std::nullopt;
    return std::array<double, 3>{v[0] / size, v[1] / size, v[2] / size};
}

const std::array<double, 256>& densityTable()
{
    static const std::array<double, 256> table = [] {
        std::array<double, 256> values{};
        for (int i = 0; i < 256; ++i)
            values[std::size_t(i)] = -std::log10(double(i + 1) / 256.0);
        return values;
    }();
    return table;
}

std::string_view trimmed(std::string_view text)
{
    // Carriage returns are trimmed too, so a file with "\r\n" line ends parses like one with "\n".
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<StainMatrix> stainMatrixOf(const std::array<std::string, 3>& names,
                                         const std::array<std::array<double, 3>, 3>& vectors, int given)
{
    if (given != 2 && given != 3)
        return std::nullopt;
    StainMatrix matrix;
    matrix.names = names;
    matrix.given = given;
    for (int s = 0; s < given; ++s) {
        const auto row = unit(vectors[std::size_t(s)]);
        if (!row)
            return std::nullopt;
        matrix.vectors[std::size_t(s)] = *row;
    }
    // The third row, perpendicular to both given rows, makes the matrix invertible whenever the
    // two given rows are not parallel.
    if (given == 2) {
        const auto third = unit(cross(matrix.vectors[0], matrix.vectors[1]));
        if (!third)
            return std::nullopt;
        matrix.vectors[2] = *third;
        // A name the caller gave for the third row is kept; only an empty one becomes "residual".
        if (matrix.names[2].empty())
            matrix.names[2] = "residual";
    }
    // The inverse by the adjugate: column s of M^-1 is the cross product of
    // the other two rows over the determinant.
    const auto& m = matrix.vectors;
    // Expanded along the first row; with unit rows its absolute value is at most 1 and tends to 0
    // as the rows approach one plane.
    const double determinant = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
                               - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                               + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // Rows of length 1 nearly in one plane make the densities meaningless.
    if (!(std::fabs(determinant) > 1e-6))
        return std::nullopt;
    for (int s = 0; s < 3; ++s) {
        // Example for s = 0: the column is m[1] × m[2], whose dot product with row 0 is the
        // determinant and with rows 1 and 2 is zero, so dividing by the determinant gives the
        // identity.
        const auto column = cross(m[std::size_t((s + 1) % 3)], m[std::size_t((s + 2) % 3)]);
        for (int c = 0; c < 3; ++c)
            matrix.weights[std::size_t(s)][std::size_t(c)] = column[std::size_t(c)] / determinant;
    }
    return matrix;
}

std::optional<StainMatrix> readStainVectors(std::string_view text, std::string& reason)
{
    std::array<std::string, 3> names;
    std::array<std::array<double, 3>, 3> vectors{};
    int given = 0;
    int lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // A last line without a newline is still read; npos then empties the text and ends the
        // loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNumber;
        if (line.empty() || line.front() == '#')
            continue;
        // A fourth stain line is refused, not ignored.
        if (given == 3) {
            reason = "line " + std::to_string(lineNumber) + " is a fourth stain: give two or three";
            return std::nullopt;
        }
        // name r g b, separated by spaces or tabs.
        std::array<std::string_view, 4> fields;
        std::size_t count = 0;
        std::string_view rest = line;
        while (!rest.empty()) {
            const std::size_t space = rest.find_first_of(" \t");
            const std::string_view field = rest.substr(0, space);
            // A fifth field sets count to 5 so the check below refuses the line just as a short
            // one.
            if (count == fields.size()) {
                count = 5;
                break;
            }
            fields[count++] = field;
            // The remainder is trimmed before the next field is cut, so runs of spaces and tabs
            // act as one separator.
            rest = space == std::string_view::npos ? std::string_view() : trimmed(rest.substr(space));
        }
        if (count != 4) {
            reason = "line " + std::to_string(lineNumber) + " is not 'name r g b'";
            return std::nullopt;
        }
        names[std::size_t(given)] = std::string(fields[0]);
        for (int c = 0; c < 3; ++c) {
            const std::string_view number = fields[std::size_t(c) + 1];
            double value = 0.0;
            const auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
            // from_chars must consume the whole field, so "0.5x" or "1,2" are refused, as is any
            // negative or non-finite number.
            if (parsed.ec != std::errc() || parsed.ptr != number.data() + number.size() || !std::isfinite(value)
                || value < 0.0) {
                reason = "line " + std::to_string(lineNumber) + ": '" + std::string(number)
                         + "' is not an optical density (a number of at least 0)";
                return std::nullopt;
            }
            vectors[std::size_t(given)][std::size_t(c)] = value;
        }
        ++given;
    }
    if (given < 2) {
        reason = "it gives " + std::to_string(given) + " stain" + (given == 1 ? "" : "s") + ": give two or three lines 'name r g b'";
        return std::nullopt;
    }
    for (int s = 0; s < given; ++s) {
        // Zero vectors are caught here so the reason can name the stain; stainMatrixOf would
        // refuse them without one.
        if (!(length(vectors[std::size_t(s)]) > 0.0)) {
            reason = "the vector of " + names[std::size_t(s)] + " is 0 0 0";
            return std::nullopt;
        }
    }
    auto matrix = stainMatrixOf(names, vectors, given);
    if (!matrix)
        reason = "its vectors do not separate the stains (two are parallel, or the third lies in the plane of the others)";
    return matrix;
}

const StainMatrix& haematoxylinDabMatrix()
{
    // Built on the first call and dereferenced without a check.
    static const StainMatrix matrix =
        *stainMatrixOf({"haematoxylin", "DAB", "residual"}, {{{0.650, 0.704, 0.286}, {0.268, 0.570, 0.776}, {}}}, 2);
    return matrix;
}

const StainMatrix& haematoxylinEosinMatrix()
{
    static const StainMatrix matrix = *stainMatrixOf(
        {"haematoxylin", "eosin", "residual"}, {{{0.644211, 0.716556, 0.266844}, {0.092789, 0.954111, 0.283111}, {}}},
        2);
    return matrix;
}

double opticalDensity(std::uint8_t value) { return densityTable()[value]; }

std::int32_t stainThousandths(const StainWeights& weights, std::uint32_t argb)
{
    const auto& table = densityTable();
    // Red, green and blue are bits 16–23, 8–15 and 0–7; the alpha byte is never read.
    const double density = table[(argb >> 16) & 0xFFu] * weights[0] + table[(argb >> 8) & 0xFFu] * weights[1]
                           + table[argb & 0xFFu] * weights[2];
    // A lab's own vectors near one plane may weigh a density far beyond any
    // stain's; kept within the whole numbers the test compares.
    return roundedThousandths(density);
}

StainProducts stainProducts(const StainWeights& weights)
{
    const auto& table = densityTable();
    StainProducts products;
    for (std::size_t v = 0; v < 256; ++v) {
        // Each entry is the same table value times the same weight as in stainThousandths, so
        // adding red, green and blue in that order gives the identical sum.
        products.red[v] = table[v] * weights[0];
        products.green[v] = table[v] * weights[1];
        products.blue[v] = table[v] * weights[2];
    }
    return products;
}

} // namespace measure
