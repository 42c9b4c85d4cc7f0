/*
 * Turns a reference object of known size into a picture-to-plane mapping, and pixel counts into
 * plane areas. referencePatchRect sets the patch cut around a detected box. levelsOf grades that
 * patch between the surroundings' colour and the reference's, and floods the reference's region.
 * fitReferenceQuad and fitReferenceEllipse then find sub-pixel steps on scan lines across that
 * region's outline and fit four lines or a conic to them. homographyToRectangle maps four corners
 * onto a rectangle in mm, cameraFacts reads focal length, tilt and squareness from that mapping,
 * and TiledCounts, correctedArea and the moment helpers turn pixels into mm². Pixel (x, y) covers
 * [x, x+1) × [y, y+1), so its centre is at +0.5; fits work in patch coordinates and are shifted
 * into picture coordinates only at the end.
 */
#include "reference_geometry.h"

#include "object_labelling.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace measure {

namespace {

// Channels as doubles, so medians, differences and projections need no casts.
struct Rgb {
    double r = 0, g = 0, b = 0;
};

// Reads a 0xAARRGGBB surface pixel: red from bits 16–23, blue from the low byte, alpha dropped.
Rgb rgbOf(std::uint32_t argb)
{
    return {double((argb >> 16) & 0xFFu), double((argb >> 8) & 0xFFu), double(argb & 0xFFu)};
}

// Reorders `values` in place. For an even count it returns the upper of the two middle values, not
// their mean: {1, 2, 3, 4} gives 3. Returns 0 when there are no values.
double medianOf(std::vector<double>& values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Each channel's median is taken on its own, so the result need not be a colour that occurs in the
// patch.
Rgb medianColour(const PixelPatch& patch, const std::vector<std::size_t>& at)
{
    std::vector<double> r, g, b;
    r.reserve(at.size());
    g.reserve(at.size());
    b.reserve(at.size());
    for (const std::size_t i : at) {
        const Rgb c = rgbOf(patch.argb[i]);
        r.push_back(c.r);
        g.push_back(c.g);
        b.push_back(c.b);
    }
    return {medianOf(r), medianOf(g), medianOf(b)};
}

// The patch as levels: 0 the surroundings' colour, 1 the reference's, and
// the reference's region (the pixels at or above 0.5 joined by sides to the
// box's middle).
struct Levels {
    // The patch's size; `v` and `inside` are row-major over it.
    int width = 0;
    int height = 0;
    // Each pixel's level: its colour projected onto the line from the surroundings' colour to the
    // reference's, which can fall below 0 or above 1.
    std::vector<float> v;
    // 1 for the pixels of the flooded region.
    std::vector<std::uint8_t> inside;
    double boxLeft = 0, boxTop = 0, boxWidth = 0, boxHeight = 0; // in patch coordinates
    // Non-empty when the reference cannot be graded; the other fields may then be only partly set,
    // and both fitters stop on it.
    std::string failure;

    float at(int x, int y) const { return v[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    bool isInside(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < width && y < height && inside[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
};

Levels levelsOf(const PixelPatch& patch, std::int64_t boxLeft, std::int64_t boxTop, std::int64_t boxWidth,
                std::int64_t boxHeight)
{
    Levels levels;
    levels.width = patch.width;
    levels.height = patch.height;
    levels.boxLeft = double(boxLeft - patch.left);
    levels.boxTop = double(boxTop - patch.top);
    levels.boxWidth = double(boxWidth);
    levels.boxHeight = double(boxHeight);
    const int w = patch.width;
    const int h = patch.height;
    // The patch, the box and the colour buffer must agree, and the patch and the box must each be
    // at least 3 pixels in both directions.
    if (w < 3 || h < 3 || patch.argb.size() != std::size_t(w) * std::size_t(h) || boxWidth < 3 || boxHeight < 3) {
        levels.failure = "the reference is too small to find its edges";
        return levels;
    }
    std::vector<std::size_t> border, middle;
    // The outer two-pixel ring of the patch samples the surroundings; the margin from
    // referencePatchRect keeps the box off that ring unless the picture's edge clips it.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (x < 2 || y < 2 || x >= w - 2 || y >= h - 2)
                border.push_back(std::size_t(y) * std::size_t(w) + std::size_t(x));
        }
    }
    // The middle half of the box in each direction, in patch coordinates and clipped to the patch.
    // For example, a box 40 wide whose left edge is 8 into the patch gives columns 18 to 37 (8 +
    // 10 up to 8 + 30, exclusive).
    const std::int64_t mx0 = boxLeft - patch.left + boxWidth / 4, mx1 = boxLeft - patch.left + (3 * boxWidth) / 4;
    const std::int64_t my0 = boxTop - patch.top + boxHeight / 4, my1 = boxTop - patch.top + (3 * boxHeight) / 4;
    for (std::int64_t y = std::max<std::int64_t>(my0, 0); y < std::min<std::int64_t>(my1, h); ++y) {
        for (std::int64_t x = std::max<std::int64_t>(mx0, 0); x < std::min<std::int64_t>(mx1, w); ++x)
            middle.push_back(std::size_t(y) * std::size_t(w) + std::size_t(x));
    }
    if (middle.empty()) {
        levels.failure = "the reference is too small to find its edges";
        return levels;
    }
    const Rgb out = medianColour(patch, border);
    const Rgb in = medianColour(patch, middle);
    // The direction from the surroundings' colour to the reference's; `d2` is its squared length,
    // so the test below asks for a colour distance of at least 16.
    const Rgb d{in.r - out.r, in.g - out.g, in.b - out.b};
    const double d2 = d.r * d.r + d.g * d.g + d.b * d.b;
    // Fewer than 16 levels apart: the edges would be lost in the noise.
    if (d2 < 16.0 * 16.0) {
        levels.failure = "the reference and its surroundings are too alike to find its edges";
        return levels;
    }
    levels.v.resize(patch.argb.size());
    for (std::size_t i = 0; i < patch.argb.size(); ++i) {
        const Rgb c = rgbOf(patch.argb[i]);
        // The projection divided by |d|² gives 0 for the surroundings' median colour, 1 for the
        // middle's, and 0.5 for a colour halfway between them.
        levels.v[i] = float(((c.r - out.r) * d.r + (c.g - out.g) * d.g + (c.b - out.b) * d.b) / d2);
    }
    // The region holding the box's middle, joined by sides.
    levels.inside.assign(levels.v.size(), 0);
    // The box's centre, truncated to a pixel; that pixel must be at least halfway to the
    // reference's colour to seed the flood.
    const int cx = int(boxLeft - patch.left + boxWidth / 2), cy = int(boxTop - patch.top + boxHeight / 2);
    if (cx < 0 || cy < 0 || cx >= w || cy >= h || levels.at(cx, cy) < 0.5f) {
        levels.failure = "no region of the reference's colour holds the middle of its box";
        return levels;
    }
    // A 4-connected flood from the centre. Pixels are marked when pushed, so each is pushed at
    // most once.
    std::vector<std::pair<int, int>> stack{{cx, cy}};
    levels.inside[std::size_t(cy) * std::size_t(w) + std::size_t(cx)] = 1;
    bool touches = false;
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        // A region that reaches the patch's outermost pixels goes on beyond the patch, so it is no
        // single reference inside its margin.
        if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
            touches = true;
        const int nx[4] = {x - 1, x + 1, x, x};
        const int ny[4] = {y, y, y - 1, y + 1};
        for (int k = 0; k < 4; ++k) {
            if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h)
                continue;
            const std::size_t i = std::size_t(ny[k]) * std::size_t(w) + std::size_t(nx[k]);
            if (!levels.inside[i] && levels.v[i] >= 0.5f) {
                levels.inside[i] = 1;
                stack.emplace_back(nx[k], ny[k]);
            }
        }
    }
    if (touches)
        levels.failure = "the reference's region runs into another of its colour";
    return levels;
}

// The edge along one scan line: `values` the levels of the window's pixels
// from coordinate a on (a + count = b); the step's position, or nothing
// when the window shows no clear step.
std::optional<double> stepPosition(const float* values, std::ptrdiff_t stride, int count, double a)
{
    // The first and last three samples are averaged as the levels on either side of the step.
    const int ends = 3;
    double s = 0, t = 0, sum = 0;
    for (int i = 0; i < count; ++i) {
        const double v = values[i * stride];
        sum += v;
        if (i < ends)
            s += v;
        if (i >= count - ends)
            t += v;
    }
    s /= ends;
    t /= ends;
    // Both sides must differ by at least half the level range, so a window lying wholly on one
    // side gives nothing.
    if (std::abs(t - s) < 0.5)
        return std::nullopt;
    const double b = a + count;
    // The ideal step's position e is the one whose area matches the samples' sum: s·(e − a) + t·(b
    // − e) = sum. For example, with a = 10, count 16 (so b = 26), s = 0, t = 1 and sum 6, e = 26 −
    // 6 = 20, the boundary between pixels 19 and 20.
    const double e = (t * b - s * a - sum) / (t - s);
    // A step inside the averaged end samples would have biased them, so it is rejected.
    if (e < a + ends || e > b - ends)
        return std::nullopt;
    return e;
}

// Half the width of the window across an edge: 8 pixels (a blur of σ 2
// reaches 4σ), fewer for a small reference so the window never holds its
// far side.
int halfWindowFor(const Levels& levels)
{
    // One quarter of the shorter side, clamped to 4..8: a side of 20 gives 5, so the window is 10
    // pixels.
    const double side = std::min(levels.boxWidth, levels.boxHeight);
    return std::clamp(int(side / 4), 4, 8);
}

// The edge where the scan line through row centre y (x varying) or column
// centre x (y varying) crosses near `near`.
std::optional<Point2> edgeOnRow(const Levels& levels, int row, double nearX, int half)
{
    // The window's 2·half samples start half pixels left of the rounded guess. If any of it falls
    // outside the patch there is no edge, and windows are never clipped. The edge is placed at the
    // row's centre height.
    const int i0 = int(std::lround(nearX)) - half;
    if (row < 0 || row >= levels.height || i0 < 0 || i0 + 2 * half > levels.width)
        return std::nullopt;
    const float* start = &levels.v[std::size_t(row) * std::size_t(levels.width) + std::size_t(i0)];
    const auto e = stepPosition(start, 1, 2 * half, double(i0));
    if (!e)
        return std::nullopt;
    return Point2{*e, row + 0.5};
}

// As edgeOnRow, but down one column: the samples are a whole row apart, and the edge is placed at
// the column's centre.
std::optional<Point2> edgeOnColumn(const Levels& levels, int column, double nearY, int half)
{
    const int j0 = int(std::lround(nearY)) - half;
    if (column < 0 || column >= levels.width || j0 < 0 || j0 + 2 * half > levels.height)
        return std::nullopt;
    const float* start = &levels.v[std::size_t(j0) * std::size_t(levels.width) + std::size_t(column)];
    const auto e = stepPosition(start, std::ptrdiff_t(levels.width), 2 * half, double(j0));
    if (!e)
        return std::nullopt;
    return Point2{column + 0.5, *e};
}

// Orthogonal least squares, then again without the points further than
// three times the spread (and half a pixel).
std::optional<FittedLine> fitLine(std::vector<Point2> points)
{
    // Two passes: the first fits all points and drops the outliers, and the second refits what is
    // left; the returned line, its rms and its point count are from the second pass.
    FittedLine line;
    for (int pass = 0; pass < 2; ++pass) {
        // Fewer than 4 points, before or after trimming, gives no line.
        if (points.size() < 4)
            return std::nullopt;
        double mx = 0, my = 0;
        for (const Point2& p : points) {
            mx += p.x;
            my += p.y;
        }
        mx /= double(points.size());
        my /= double(points.size());
        double sxx = 0, sxy = 0, syy = 0;
        for (const Point2& p : points) {
            sxx += (p.x - mx) * (p.x - mx);
            sxy += (p.x - mx) * (p.y - my);
            syy += (p.y - my) * (p.y - my);
        }
        // The normal is the eigenvector of the smaller eigenvalue.
        const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy); // direction of the line
        // The line is normal · p = offset; the normal is the direction above turned a quarter
        // turn, so it is a unit vector.
        line.normal = {-std::sin(angle), std::cos(angle)};
        line.offset = line.normal.x * mx + line.normal.y * my;
        double sum2 = 0;
        for (const Point2& p : points) {
            const double d = line.normal.x * p.x + line.normal.y * p.y - line.offset;
            sum2 += d * d;
        }
        // The root mean square of the perpendicular distances, in pixels.
        line.rms = std::sqrt(sum2 / double(points.size()));
        line.points = int(points.size());
        if (pass == 0) {
            // For example, an rms of 0.1 keeps points within 0.5, and an rms of 0.4 keeps those
            // within 1.2.
            const double keep = std::max(3 * line.rms, 0.5);
            std::erase_if(points, [&](const Point2& p) {
                return std::abs(line.normal.x * p.x + line.normal.y * p.y - line.offset) > keep;
            });
        }
    }
    return line;
}

std::optional<Point2> intersect(const FittedLine& a, const FittedLine& b)
{
    // Cramer's rule on the two lines' equations n·p = offset. The determinant vanishes, and the
    // point runs off, as the normals become parallel.
    const double det = a.normal.x * b.normal.y - a.normal.y * b.normal.x;
    if (std::abs(det) < 1e-9)
        return std::nullopt;
    return Point2{(a.offset * b.normal.y - a.normal.y * b.offset) / det,
                  (a.normal.x * b.offset - a.offset * b.normal.x) / det};
}

// The z of (a − o) × (b − o): its sign tells on which side of the line through o and a the point b
// lies, and it is 0 when the three are collinear.
double cross(Point2 o, Point2 a, Point2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

double distance(Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The absolute value makes the area independent of the winding direction, but the corners must be
// in order around the quadrilateral.
double shoelace(const std::array<Point2, 4>& c)
{
    double twice = 0;
    for (int k = 0; k < 4; ++k) {
        const Point2& p = c[std::size_t(k)];
        const Point2& q = c[std::size_t((k + 1) % 4)];
        twice += p.x * q.y - q.x * p.y;
    }
    return std::abs(twice) / 2;
}

// All four turns must bend the same way, strictly: three collinear corners give a zero turn and
// fail.
bool isConvex(const std::array<Point2, 4>& c)
{
    int positive = 0, negative = 0;
    for (int k = 0; k < 4; ++k) {
        const double z = cross(c[std::size_t(k)], c[std::size_t((k + 1) % 4)], c[std::size_t((k + 2) % 4)]);
        if (z > 0)
            ++positive;
        else if (z < 0)
            ++negative;
    }
    return positive == 4 || negative == 4;
}

// Clockwise on the screen (y down) from the corner nearest the top left.
std::array<Point2, 4> clockwise(std::array<Point2, 4> c)
{
    // The corners are sorted by angle about their mean. With y pointing down, a rising atan2 runs
    // clockwise on the screen. For example, (0,0), (10,0), (10,10), (0,10) about (5,5) sort at
    // −135°, −45°, 45° and 135°, that order. The rotation then starts at the smallest x + y.
    Point2 m;
    for (const Point2& p : c) {
        m.x += p.x / 4;
        m.y += p.y / 4;
    }
    std::sort(c.begin(), c.end(), [&](Point2 a, Point2 b) {
        return std::atan2(a.y - m.y, a.x - m.x) < std::atan2(b.y - m.y, b.x - m.x);
    });
    std::size_t first = 0;
    for (std::size_t k = 1; k < 4; ++k) {
        if (c[k].x + c[k].y < c[first].x + c[first].y)
            first = k;
    }
    std::rotate(c.begin(), c.begin() + std::ptrdiff_t(first), c.end());
    return c;
}

// Four corners of the region from its pixel centres: the farthest from
// the centroid, the farthest from that one, and the farthest on each side
// of the line between them.
std::optional<std::array<Point2, 4>> coarseCorners(const Levels& levels)
{
    std::vector<Point2> pixels;
    Point2 m;
    for (int y = 0; y < levels.height; ++y) {
        for (int x = 0; x < levels.width; ++x) {
            // Only outline pixels count: region pixels with a side neighbour off the region or off
            // the patch.
            if (levels.isInside(x, y)
                && (!levels.isInside(x - 1, y) || !levels.isInside(x + 1, y) || !levels.isInside(x, y - 1)
                    || !levels.isInside(x, y + 1))) {
                pixels.push_back({x + 0.5, y + 0.5});
                m.x += x + 0.5;
                m.y += y + 0.5;
            }
        }
    }
    // Fewer than 8 outline pixels give no corners.
    if (pixels.size() < 8)
        return std::nullopt;
    m.x /= double(pixels.size());
    m.y /= double(pixels.size());
    auto farthest = [&](Point2 from) {
        // Ties go to the first outline pixel in reading order, since max_element returns the first
        // largest.
        return *std::max_element(pixels.begin(), pixels.end(),
                                 [&](Point2 a, Point2 b) { return distance(a, from) < distance(b, from); });
    };
    // For a four-sided shape, a and c lie roughly at the ends of a diagonal.
    const Point2 a = farthest(m);
    const Point2 c = farthest(a);
    Point2 b = a, d = a;
    // Starting at 0 means that b and d must lie strictly on opposite sides of a–c; otherwise both
    // stay at a and the test below fails.
    double most = 0, least = 0;
    for (const Point2& p : pixels) {
        const double z = cross(a, c, p);
        if (z > most) {
            most = z;
            b = p;
        }
        if (z < least) {
            least = z;
            d = p;
        }
    }
    if (most <= 0 || least >= 0)
        return std::nullopt;
    return clockwise({a, b, c, d});
}

// The edges along the middle three fifths of the side from p to q.
std::vector<Point2> sideEdges(const Levels& levels, Point2 p, Point2 q, int half)
{
    std::vector<Point2> edges;
    const double dx = q.x - p.x, dy = q.y - p.y;
    const double from = 0.2, to = 0.8;
    // The side is crossed by whichever scan lines cut it more steeply: a side nearer upright is
    // crossed by rows, and dy is then non-zero.
    if (std::abs(dx) < std::abs(dy)) {
        // Nearer upright: along rows.
        const double y0 = p.y + from * dy, y1 = p.y + to * dy;
        // Rows whose centres lie within the middle 60% of the side. For a lower end of 3.2,
        // ceil(2.7) = 3 gives the first centre at 3.5.
        for (int row = int(std::ceil(std::min(y0, y1) - 0.5)); row + 0.5 <= std::max(y0, y1); ++row) {
            // The side's x at this row's centre, where the window is centred.
            const double x = p.x + (row + 0.5 - p.y) * dx / dy;
            if (auto e = edgeOnRow(levels, row, x, half))
                edges.push_back(*e);
        }
    } else {
        const double x0 = p.x + from * dx, x1 = p.x + to * dx;
        for (int column = int(std::ceil(std::min(x0, x1) - 0.5)); column + 0.5 <= std::max(x0, x1); ++column) {
            // The side's y at this column's centre; dx is non-zero here because |dx| ≥ |dy| and
            // the side has length.
            const double y = p.y + (column + 0.5 - p.x) * dy / dx;
            if (auto e = edgeOnColumn(levels, column, y, half))
                edges.push_back(*e);
        }
    }
    return edges;
}

// Solves the n x n system a x = b in place (rows of n + 1: a | b) by
// Gaussian elimination with partial pivoting; false when singular.
bool solve(std::vector<std::vector<double>>& m, std::vector<double>& x)
{
    // `m` has n rows of n + 1 entries, and it is overwritten by the elimination.
    const std::size_t n = m.size();
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < n; ++r) {
            if (std::abs(m[r][col]) > std::abs(m[pivot][col]))
                pivot = r;
        }
        // The pivot test is absolute, so callers scale their systems to values near 1 first.
        if (std::abs(m[pivot][col]) < 1e-12)
            return false;
        // Swapping the row vectors exchanges their buffers, not their entries.
        std::swap(m[col], m[pivot]);
        for (std::size_t r = col + 1; r < n; ++r) {
            const double f = m[r][col] / m[col][col];
            for (std::size_t k = col; k <= n; ++k)
                m[r][k] -= f * m[col][k];
        }
    }
    x.assign(n, 0);
    // Back substitution from the last row; `r-- > 0` stops after row 0 without the unsigned index
    // wrapping.
    for (std::size_t r = n; r-- > 0;) {
        double s = m[r][n];
        for (std::size_t k = r + 1; k < n; ++k)
            s -= m[r][k] * x[k];
        x[r] = s / m[r][r];
    }
    return true;
}

// 3 × 3 matrices stored row by row, as Homography::h is.
std::array<double, 9> multiply(const std::array<double, 9>& a, const std::array<double, 9>& b)
{
    std::array<double, 9> c{};
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            double s = 0;
            for (int j = 0; j < 3; ++j)
                s += a[std::size_t(r * 3 + j)] * b[std::size_t(j * 3 + k)];
            c[std::size_t(r * 3 + k)] = s;
        }
    }
    return c;
}

// Cofactor expansion along the first row.
double determinant(const std::array<double, 9>& h)
{
    return h[0] * (h[4] * h[8] - h[5] * h[7]) - h[1] * (h[3] * h[8] - h[5] * h[6]) + h[2] * (h[3] * h[7] - h[4] * h[6]);
}

} // namespace

PatchRect referencePatchRect(std::int64_t left, std::int64_t top, std::int64_t width, std::int64_t height,
                             std::int64_t pictureWidth, std::int64_t pictureHeight)
{
    // A margin of a quarter of the box's longer side, at least 8 pixels. For example, a 100 × 60
    // box at (50, 40) gives a margin of 25 and, away from the picture's edges, a patch at (25, 15)
    // of 150 × 110. The margin is clipped at the picture's edges, so it can be thinner on the side
    // nearest an edge.
    const std::int64_t margin = std::max<std::int64_t>(8, std::max(width, height) / 4);
    PatchRect rect;
    rect.left = std::max<std::int64_t>(0, left - margin);
    rect.top = std::max<std::int64_t>(0, top - margin);
    rect.width = std::min(pictureWidth, left + width + margin) - rect.left;
    rect.height = std::min(pictureHeight, top + height + margin) - rect.top;
    return rect;
}

QuadFit fitReferenceQuad(const PixelPatch& patch, std::int64_t boxLeft, std::int64_t boxTop, std::int64_t boxWidth,
                         std::int64_t boxHeight)
{
    QuadFit fit;
    const Levels levels = levelsOf(patch, boxLeft, boxTop, boxWidth, boxHeight);
    if (!levels.failure.empty()) {
        fit.failure = levels.failure;
        return fit;
    }
    const auto coarse = coarseCorners(levels);
    if (!coarse) {
        fit.failure = "the reference has no four corners";
        return fit;
    }
    const int half = halfWindowFor(levels);
    std::array<Point2, 4> corners = *coarse;
    FittedQuad quad;
    // The second pass scans along the sides between the first pass's fitted corners, which follow
    // the true sides more closely than the outline-pixel corners do.
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 0; k < 4; ++k) {
            // Side k runs from corner k to corner k + 1, and `quad.sides[k]` is its line.
            const Point2 p = corners[std::size_t(k)], q = corners[std::size_t((k + 1) % 4)];
            const std::vector<Point2> edges = sideEdges(levels, p, q, half);
            // At least a third of the scan lines across the side's middle.
            const double needed = std::max(4.0, 0.6 * distance(p, q) / 3);
            const auto line = fitLine(edges);
            if (double(edges.size()) < needed || !line) {
                fit.failure = "a side of the reference shows too few edges: it is not four-sided";
                return fit;
            }
            quad.sides[std::size_t(k)] = *line;
        }
        for (int k = 0; k < 4; ++k) {
            // Corner k is where side k − 1 (ending at it) meets side k.
            const auto corner = intersect(quad.sides[std::size_t((k + 3) % 4)], quad.sides[std::size_t(k)]);
            if (!corner) {
                fit.failure = "two sides of the reference are parallel: it is not four-sided";
                return fit;
            }
            corners[std::size_t(k)] = *corner;
        }
        if (!isConvex(corners)) {
            fit.failure = "the reference's fitted sides do not make a convex quadrilateral";
            return fit;
        }
    }
    for (int k = 0; k < 4; ++k) {
        Point2& c = corners[std::size_t(k)];
        c.x += double(patch.left);
        c.y += double(patch.top);
        // Moving a line n·p = offset by t gives n·(p − t) = offset, that is, an offset of offset +
        // n·t.
        quad.sides[std::size_t(k)].offset += quad.sides[std::size_t(k)].normal.x * double(patch.left)
                                             + quad.sides[std::size_t(k)].normal.y * double(patch.top);
    }
    quad.corners = corners;
    for (int k = 0; k < 4; ++k)
        quad.lengths[std::size_t(k)] = distance(corners[std::size_t(k)], corners[std::size_t((k + 1) % 4)]);
    quad.area = shoelace(corners);
    fit.quad = quad;
    return fit;
}

EllipseFit fitReferenceEllipse(const PixelPatch& patch, std::int64_t boxLeft, std::int64_t boxTop,
                               std::int64_t boxWidth, std::int64_t boxHeight)
{
    EllipseFit fit;
    const Levels levels = levelsOf(patch, boxLeft, boxTop, boxWidth, boxHeight);
    if (!levels.failure.empty()) {
        fit.failure = levels.failure;
        return fit;
    }
    // The region's extent: for each row its first and last pixel, for each
    // column likewise, as where to look for the edges.
    double n = 0, mx = 0, my = 0;
    for (int y = 0; y < levels.height; ++y) {
        for (int x = 0; x < levels.width; ++x) {
            if (levels.isInside(x, y)) {
                n += 1;
                mx += x + 0.5;
                my += y + 0.5;
            }
        }
    }
    mx /= n;
    my /= n;
    double vx = 0, vy = 0;
    for (int y = 0; y < levels.height; ++y) {
        for (int x = 0; x < levels.width; ++x) {
            if (levels.isInside(x, y)) {
                vx += (x + 0.5 - mx) * (x + 0.5 - mx);
                vy += (y + 0.5 - my) * (y + 0.5 - my);
            }
        }
    }
    // A filled ellipse's variance along an axis is a quarter of the
    // semi-axis squared.
    const double rx = 2 * std::sqrt(vx / n), ry = 2 * std::sqrt(vy / n);
    const int half = halfWindowFor(levels);
    std::vector<Point2> edges;
    for (int y = 0; y < levels.height; ++y) {
        // Only rows within 0.7 of the half-height from the centre, where the outline crosses them
        // steeply enough for a sideways window; the columns below are limited likewise.
        if (std::abs(y + 0.5 - my) > 0.7 * ry)
            continue;
        int first = -1, last = -1;
        for (int x = 0; x < levels.width; ++x) {
            if (levels.isInside(x, y)) {
                if (first < 0)
                    first = x;
                last = x;
            }
        }
        if (first < 0)
            continue;
        // The region's first pixel begins at `first` and its last ends at `last + 1`: those are
        // the guesses for the left and right edges.
        if (auto e = edgeOnRow(levels, y, double(first), half))
            edges.push_back(*e);
        if (auto e = edgeOnRow(levels, y, double(last + 1), half))
            edges.push_back(*e);
    }
    for (int x = 0; x < levels.width; ++x) {
        if (std::abs(x + 0.5 - mx) > 0.7 * rx)
            continue;
        int first = -1, last = -1;
        for (int y = 0; y < levels.height; ++y) {
            if (levels.isInside(x, y)) {
                if (first < 0)
                    first = y;
                last = y;
            }
        }
        if (first < 0)
            continue;
        if (auto e = edgeOnColumn(levels, x, double(first), half))
            edges.push_back(*e);
        if (auto e = edgeOnColumn(levels, x, double(last + 1), half))
            edges.push_back(*e);
    }
    // At least 12 edges are needed for the 5 unknowns.
    if (edges.size() < 12) {
        fit.failure = "the disc shows too few edges to fit its outline";
        return fit;
    }
    // a x² + b xy + c y² + d x + e y = 1 in coordinates centred on the
    // region and scaled by its size, by least squares.
    const double scale = std::max(rx, ry);
    // The normal equations for the 5 unknowns: Σ row·rowᵀ, with Σ row · 1 as the right-hand side.
    std::vector<std::vector<double>> m(5, std::vector<double>(6, 0));
    for (const Point2& p : edges) {
        const double x = (p.x - mx) / scale, y = (p.y - my) / scale;
        const double row[5] = {x * x, x * y, y * y, x, y};
        for (int i = 0; i < 5; ++i) {
            for (int j = 0; j < 5; ++j)
                m[std::size_t(i)][std::size_t(j)] += row[i] * row[j];
            m[std::size_t(i)][5] += row[i];
        }
    }
    std::vector<double> k;
    if (!solve(m, k)) {
        fit.failure = "the disc's edges fit no ellipse";
        return fit;
    }
    // f = −1 moves the 1 to the left: a x² + b xy + c y² + d x + e y − 1 = 0.
    const double a = k[0], b = k[1], c = k[2], d = k[3], e = k[4], f = -1;
    // det0 is det A for A = [[a, b/2], [b/2, c]]; with a > 0 it makes A positive definite, an
    // ellipse rather than a hyperbola or a parabola.
    const double det0 = a * c - b * b / 4;
    if (det0 <= 0 || a <= 0) {
        fit.failure = "the disc's edges fit no ellipse";
        return fit;
    }
    // detM is the determinant of the conic's 3 × 3 symmetric matrix, which includes f. With det0
    // it gives kk, and kk ≤ 0 leaves no real ellipse.
    const double detM = a * (c * f - e * e / 4) - b / 2 * (b / 2 * f - e / 2 * d / 2) + d / 2 * (b / 2 * e / 2 - c * d / 2);
    const double kk = -detM / det0; // (x - x0)ᵀ A (x - x0) = kk
    if (kk <= 0) {
        fit.failure = "the disc's edges fit no ellipse";
        return fit;
    }
    FittedEllipse ellipse;
    // Centre: A (x0, y0) = -(d, e) / 2.
    const double cxs = (-(d / 2) * c + (e / 2) * (b / 2)) / det0;
    const double cys = (-(e / 2) * a + (d / 2) * (b / 2)) / det0;
    // Undo the scaling and the centring, then shift from patch to picture coordinates.
    ellipse.centre = {mx + cxs * scale + double(patch.left), my + cys * scale + double(patch.top)};
    const double tr = a + c, disc = std::sqrt(std::max(0.0, (a - c) * (a - c) + b * b));
    // A's eigenvalues. Each semi-axis is sqrt(kk / λ), so the smaller eigenvalue gives the major
    // axis.
    const double l1 = (tr - disc) / 2, l2 = (tr + disc) / 2;
    ellipse.semiMajor = std::sqrt(kk / l1) * scale;
    ellipse.semiMinor = std::sqrt(kk / l2) * scale;
    // π·semiMajor·semiMinor = π·kk / sqrt(l1·l2) = π·kk / sqrt(det0), with scale² bringing it back
    // to pixels².
    ellipse.area = std::numbers::pi * kk / std::sqrt(det0) * scale * scale;
    double sum2 = 0;
    for (const Point2& p : edges) {
        const double x = (p.x - mx) / scale, y = (p.y - my) / scale;
        const double r = a * x * x + b * x * y + c * y * y + d * x + e * y - 1;
        sum2 += r * r;
    }
    // The algebraic residual is about twice the relative distance.
    ellipse.rms = std::sqrt(sum2 / double(edges.size())) / 2 * std::sqrt(ellipse.semiMajor * ellipse.semiMinor);
    ellipse.points = int(edges.size());
    fit.ellipse = ellipse;
    return fit;
}

Point2 Homography::map(Point2 p) const
{
    // h is row-major; the point is mapped in homogeneous coordinates and divided by w.
    const double w = h[6] * p.x + h[7] * p.y + h[8];
    return {(h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w};
}

double Homography::mm2PerPixelAt(Point2 p) const
{
    const double w = h[6] * p.x + h[7] * p.y + h[8];
    // The projective map's Jacobian determinant is det H / w³, so this is the local area scale at
    // p: plane units² per pixel².
    return std::abs(determinant(h)) / std::abs(w * w * w);
}

double Homography::areaOf(double x0, double y0, double x1, double y1) const
{
    // A homography keeps lines straight, so the rectangle's image is exactly the quadrilateral of
    // its mapped corners.
    return shoelace({map({x0, y0}), map({x1, y0}), map({x1, y1}), map({x0, y1})});
}

std::optional<Homography> homographyToRectangle(const std::array<Point2, 4>& corners, double widthMm,
                                                double heightMm)
{
    // Written as !(x > 0), the test rejects NaN too.
    if (!(widthMm > 0) || !(heightMm > 0))
        return std::nullopt;
    Point2 m;
    for (const Point2& p : corners) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return std::nullopt;
        m.x += p.x / 4;
        m.y += p.y / 4;
    }
    // The corners' mean distance from their mean, which sets the scale of the tolerances and of
    // the normalisation below.
    double spread = 0;
    for (const Point2& p : corners)
        spread += distance(p, m) / 4;
    if (!(spread > 0))
        return std::nullopt;
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
            for (int k = j + 1; k < 4; ++k) {
                // Three nearly collinear corners are rejected. The tolerance is scaled by spread²,
                // so it does not depend on the reference's size in pixels.
                if (std::abs(cross(corners[std::size_t(i)], corners[std::size_t(j)], corners[std::size_t(k)]))
                    < 1e-9 * spread * spread)
                    return std::nullopt;
            }
        }
    }
    if (!isConvex(corners))
        return std::nullopt;
    // The corners are centred and scaled so that their mean distance from their mean is √2, which
    // keeps the solved system well conditioned.
    const double s = std::numbers::sqrt2 / spread;
    const std::array<Point2, 4> target{Point2{0, 0}, Point2{widthMm, 0}, Point2{widthMm, heightMm},
                                       Point2{0, heightMm}};
    // All of the rectangle's corners lie half its diagonal from its centre, so this scales them
    // out to √2 as well.
    const double ts = std::numbers::sqrt2 / (std::hypot(widthMm, heightMm) / 2);
    std::vector<std::vector<double>> a(8, std::vector<double>(9, 0));
    for (int i = 0; i < 4; ++i) {
        const double x = (corners[std::size_t(i)].x - m.x) * s, y = (corners[std::size_t(i)].y - m.y) * s;
        const double X = (target[std::size_t(i)].x - widthMm / 2) * ts, Y = (target[std::size_t(i)].y - heightMm / 2) * ts;
        std::vector<double>& r1 = a[std::size_t(2 * i)];
        std::vector<double>& r2 = a[std::size_t(2 * i + 1)];
        // With h[8] fixed at 1, each correspondence gives two linear equations from X·(h6 x + h7 y
        // + 1) = h0 x + h1 y + h2, and likewise for Y: 8 equations for 8 unknowns.
        r1 = {x, y, 1, 0, 0, 0, -x * X, -y * X, X};
        r2 = {0, 0, 0, x, y, 1, -x * Y, -y * Y, Y};
    }
    std::vector<double> k;
    if (!solve(a, k))
        return std::nullopt;
    const std::array<double, 9> normalised{k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], 1};
    // picture -> centred, scaled picture; centred, scaled plane -> plane.
    const std::array<double, 9> from{s, 0, -s * m.x, 0, s, -s * m.y, 0, 0, 1};
    const std::array<double, 9> to{1 / ts, 0, widthMm / 2, 0, 1 / ts, heightMm / 2, 0, 0, 1};
    Homography result;
    // Picture to normalised picture, then the solved map, then normalised plane to mm.
    result.h = multiply(to, multiply(normalised, from));
    // w positive over the reference: a sign convention only.
    const double w = result.h[6] * m.x + result.h[7] * m.y + result.h[8];
    if (w < 0) {
        // A homography is defined only up to scale, so negating all nine entries maps every point
        // the same.
        for (double& v : result.h)
            v = -v;
    }
    return result;
}

std::optional<Homography> inverse(const Homography& map)
{
    const std::array<double, 9>& h = map.h;
    const double det = determinant(h);
    if (!std::isfinite(det) || std::abs(det) < 1e-300)
        return std::nullopt;
    Homography inv;
    // The adjugate divided by the determinant.
    inv.h = {(h[4] * h[8] - h[5] * h[7]) / det, (h[2] * h[7] - h[1] * h[8]) / det, (h[1] * h[5] - h[2] * h[4]) / det,
             (h[5] * h[6] - h[3] * h[8]) / det, (h[0] * h[8] - h[2] * h[6]) / det, (h[2] * h[3] - h[0] * h[5]) / det,
             (h[3] * h[7] - h[4] * h[6]) / det, (h[1] * h[6] - h[0] * h[7]) / det, (h[0] * h[4] - h[1] * h[3]) / det};
    return inv;
}

CameraFacts cameraFacts(const Homography& pictureToPlane, std::int64_t width, std::int64_t height)
{
    CameraFacts facts;
    const auto toPicture = inverse(pictureToPlane);
    if (!toPicture)
        return facts;
    // The picture's centre as origin.
    const double cx = double(width) / 2, cy = double(height) / 2;
    const std::array<double, 9> shift{1, 0, -cx, 0, 1, -cy, 0, 0, 1};
    // g maps the plane to the picture about the picture's centre; its first two columns are the
    // images of the plane's axes.
    const std::array<double, 9> g = multiply(shift, toPicture->h);
    const double g1x = g[0], g1y = g[3], g1z = g[6];
    const double g2x = g[1], g2y = g[4], g2z = g[7];
    // Taking the calibration as diag(f, f, 1) with the principal point at the centre, the plane's
    // rotated axes r1 and r2 must be perpendicular and of equal length. This gives a1 + b1·f² = 0
    // and a2 + b2·f² = 0.
    const double a1 = g1x * g2x + g1y * g2y, b1 = g1z * g2z;
    const double a2 = g1x * g1x + g1y * g1y - g2x * g2x - g2y * g2y, b2 = g1z * g1z - g2z * g2z;
    const double size = double(std::max(width, height));
    // The perspective is measurable when w changes by more than 1e-4 of
    // itself across the picture.
    const double scaleXY = std::sqrt(std::sqrt((g1x * g1x + g1y * g1y) * (g2x * g2x + g2y * g2y)));
    const double wRange = std::hypot(g1z, g2z) * size / std::max(scaleXY, 1e-300);
    double f2 = 0;
    if (wRange > 1e-4 && b1 * b1 + b2 * b2 > 0)
        f2 = -(a1 * b1 + a2 * b2) / (b1 * b1 + b2 * b2);
    double f = size;
    if (f2 > 0) {
        f = std::sqrt(f2);
        facts.focalPixels = f;
    }
    if (facts.focalPixels == 0) {
        // Without a measurable focal length the plane's axes are judged as
        // the picture shows them at the reference (the plane's centre, the
        // homography's derivative there): perpendicular, of equal length.
        const double X = g[2] / g[8], Y = g[5] / g[8]; // the plane's origin in the picture, about the centre
        // The map's derivative at the plane's origin; the common factor 1/g[8] is dropped, since
        // the ratios below do not depend on it.
        const double j1x = g1x - X * g1z, j1y = g1y - Y * g1z, j2x = g2x - X * g2z, j2y = g2y - Y * g2z;
        const double l1 = std::hypot(j1x, j1y), l2 = std::hypot(j2x, j2y);
        // The larger of |cos| between the two axes and their relative length mismatch: 0 for a
        // view that shows the plane undistorted.
        facts.squareness = std::max(std::abs(j1x * j2x + j1y * j2y) / (l1 * l2), std::abs(l1 / l2 - 1));
        return facts;
    }
    // The columns with the calibration divided out: the plane's axes in the camera's frame, up to
    // one common scale.
    const double r1[3] = {g1x / f, g1y / f, g1z};
    const double r2[3] = {g2x / f, g2y / f, g2z};
    const double n1 = std::sqrt(r1[0] * r1[0] + r1[1] * r1[1] + r1[2] * r1[2]);
    const double n2 = std::sqrt(r2[0] * r2[0] + r2[1] * r2[1] + r2[2] * r2[2]);
    // The plane's normal in the camera's frame; the tilt is its angle from the optical axis.
    const double n[3] = {r1[1] * r2[2] - r1[2] * r2[1], r1[2] * r2[0] - r1[0] * r2[2], r1[0] * r2[1] - r1[1] * r2[0]};
    const double nn = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (facts.focalPixels > 0 && nn > 0)
        facts.tiltDeg = std::acos(std::min(1.0, std::abs(n[2]) / nn)) * 180.0 / std::numbers::pi;
    // The same squareness measure as above, here on the axes in three dimensions, where a true
    // rotation gives 0.
    const double cosine = std::abs(r1[0] * r2[0] + r1[1] * r2[1] + r1[2] * r2[2]) / (n1 * n2);
    facts.squareness = std::max(cosine, std::abs(n1 / n2 - 1));
    return facts;
}

TiledCounts::TiledCounts(std::int64_t width, std::int64_t height) : m_width(width), m_height(height)
{
    const std::int64_t side = std::max(width, height);
    // Tiles of at least 32 pixels, and at most about 256 of them along the longer side. For
    // example, 6000 × 4000 gives 32-pixel tiles, 188 × 125 of them; a side of 10000 gives 40-pixel
    // tiles.
    m_tile = int(std::max<std::int64_t>(32, (side + 255) / 256));
    m_columns = int((width + m_tile - 1) / m_tile);
    m_rows = int((height + m_tile - 1) / m_tile);
    m_counts.assign(std::size_t(m_columns) * std::size_t(m_rows), 0);
}

double TiledCounts::area(const Homography& map) const
{
    double total = 0;
    for (int r = 0; r < m_rows; ++r) {
        for (int c = 0; c < m_columns; ++c) {
            // m_counts holds the pixels counted in each tile, row-major.
            const std::uint64_t count = m_counts[std::size_t(r) * std::size_t(m_columns) + std::size_t(c)];
            if (count == 0)
                continue;
            const double x0 = double(c) * m_tile, y0 = double(r) * m_tile;
            // Tiles on the right and bottom edges are clipped to the picture, so their pixel area
            // is smaller.
            const double x1 = std::min(double(m_width), x0 + m_tile), y1 = std::min(double(m_height), y0 + m_tile);
            // The tile's mean mm² per pixel: its true area over its pixels.
            total += double(count) * map.areaOf(x0, y0, x1, y1) / ((x1 - x0) * (y1 - y0));
        }
    }
    return total;
}

std::uint64_t TiledCounts::total() const
{
    std::uint64_t sum = 0;
    for (const std::uint64_t c : m_counts)
        sum += c;
    return sum;
}

double correctedArea(const Homography& map, const PixelMoments& moments)
{
    // An empty or negative count gives an area of 0.
    if (moments.count <= 0)
        return 0;
    const Point2 centroid{moments.sumX / moments.count, moments.sumY / moments.count};
    const double w = map.h[6] * centroid.x + map.h[7] * centroid.y + map.h[8];
    double area = moments.count;
    if (moments.hasSecond) {
        const double sxx = moments.sumXX - moments.count * centroid.x * centroid.x;
        const double sxy = moments.sumXY - moments.count * centroid.x * centroid.y;
        const double syy = moments.sumYY - moments.count * centroid.y * centroid.y;
        const double h6 = map.h[6], h7 = map.h[7];
        // The area scale goes as 1/w³. Expanding it to second order about the centroid, the linear
        // term sums to zero, and the quadratic term gives 6·Σ((h6·dx + h7·dy)/w)² over the pixels.
        // That is this sum of central moments.
        area += 6 * (h6 * h6 * sxx + 2 * h6 * h7 * sxy + h7 * h7 * syy) / (w * w);
    }
    // The first-order area: the pixel count times the scale at the centroid, plus the correction
    // above.
    return area * map.mm2PerPixelAt(centroid);
}

void moveSecondMoments(LabelledObject& object, std::int64_t dx, std::int64_t dy)
{
    if (!object.hasSecondMoments)
        return;
    const double n = double(object.pixels), sx = double(object.sumX), sy = double(object.sumY);
    const double x = double(dx), y = double(dy);
    // Σ(x + dx)² = Σx² + 2·dx·Σx + n·dx², and likewise for the other two sums. sumX and sumY are
    // read here, not changed, so they must still be the sums about the old origin.
    object.sumXX += 2 * x * sx + n * x * x;
    object.sumXY += y * sx + x * sy + n * x * y;
    object.sumYY += 2 * y * sy + n * y * y;
}

PixelMoments objectMoments(const LabelledObject& object)
{
    // LabelledObject sums whole coordinates; a pixel's centre is half a pixel on.
    PixelMoments moments;
    moments.count = double(object.pixels);
    moments.sumX = double(object.sumX) + 0.5 * double(object.pixels);
    moments.sumY = double(object.sumY) + 0.5 * double(object.pixels);
    if (object.hasSecondMoments) {
        // Σ (x + ½)² = Σ x² + Σ x + n/4, and likewise.
        const double n = double(object.pixels), sx = double(object.sumX), sy = double(object.sumY);
        moments.sumXX = object.sumXX + sx + 0.25 * n;
        // Σ(x + ½)(y + ½) = Σxy + ½(Σx + Σy) + n/4.
        moments.sumXY = object.sumXY + 0.5 * (sx + sy) + 0.25 * n;
        moments.sumYY = object.sumYY + sy + 0.25 * n;
        moments.hasSecond = true;
    }
    return moments;
}

} // namespace measure
