#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace measure {

// A point of the picture in continuous coordinates: pixel (i, j) covers
// [i, i + 1) x [j, j + 1), so its centre is (i + 0.5, j + 0.5) and an area
// in these units is an area in pixels.
struct Point2 {
    double x = 0;
    double y = 0;
};

// A rectangle of the picture's pixels copied aside (0xAARRGGBB, row-major):
// the reference with a margin around it. Held whole: it is only as large as
// the reference and its margin.
struct PixelPatch {
    std::int64_t left = 0;
    std::int64_t top = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
};

// The rectangle to copy for a reference whose pixels lie in the box
// (left, top, width, height): the box grown by a margin of a quarter of its
// larger side and at least 8 pixels each way, clipped to the picture.
struct PatchRect {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
};
PatchRect referencePatchRect(std::int64_t left, std::int64_t top, std::int64_t width, std::int64_t height,
                             std::int64_t pictureWidth, std::int64_t pictureHeight);

// A straight side fitted to edge points: the points p with
// normal · p = offset (normal of length 1).
struct FittedLine {
    Point2 normal;
    double offset = 0;
    double rms = 0;  // of the points' distances to the line, pixels
    int points = 0;  // edge points used
};

// A reference's four corners found from its outline, clockwise on the
// screen from the top-left one, with the fitted sides between them
// (side k from corner k to corner k + 1).
struct FittedQuad {
    std::array<Point2, 4> corners;
    std::array<FittedLine, 4> sides;
    // Side lengths in pixels, corner k to corner k + 1.
    std::array<double, 4> lengths{};
    double area = 0; // pixels, by the shoelace formula over the corners
};

// A disc's outline as the fitted ellipse.
struct FittedEllipse {
    Point2 centre;
    double semiMajor = 0; // pixels
    double semiMinor = 0;
    double area = 0; // π a b, pixels
    double rms = 0;  // algebraic distance of the edge points, as pixels
    int points = 0;
};

// How a reference's edges are located. The patch's colours are projected on
// the line from the surroundings' colour (the median of the patch's border,
// 0) to the reference's (the median of the middle of its box, 1), so a
// yellow square on blue is as clear as a black one on white. The reference
// is the region above the mid level 0.5 that holds the box's middle. Along
// each scan line across a side (rows for a side nearer upright, columns
// otherwise), in a window of 2 x 6 pixels centred on the side, the edge is
// where a sharp step between the window's two end levels s and t would give
// the same sum: e = (t·b - s·a - Σ v) / (t - s) for the window [a, b). For a
// blur symmetric about the edge (lens, scanner, Gaussian) this is exactly
// the mid level's crossing, at any blur and any sub-pixel phase. Lines are
// fitted to each side's edges by orthogonal least squares, leaving out a
// fifth of the side at each end (where blur rounds the corner), twice (the
// second time from the first fit's corners); the corners are the
// intersections of adjacent sides.
//
// Fails with a sentence when no region holds the box's middle, when the
// reference and its surroundings cannot be told apart, when a side has too
// few edges, or when the fit does not give a convex quadrilateral.
struct QuadFit {
    std::optional<FittedQuad> quad;
    std::string failure;
};
QuadFit fitReferenceQuad(const PixelPatch& patch, std::int64_t boxLeft, std::int64_t boxTop, std::int64_t boxWidth,
                         std::int64_t boxHeight);

// The same edges for a disc, with an ellipse fitted to them by least
// squares on the conic's coefficients (scaled about the edges' centre).
struct EllipseFit {
    std::optional<FittedEllipse> ellipse;
    std::string failure;
};
EllipseFit fitReferenceEllipse(const PixelPatch& patch, std::int64_t boxLeft, std::int64_t boxTop,
                               std::int64_t boxWidth, std::int64_t boxHeight);

// A plane projective map (a homography) from the picture to the plane of a
// reference, in millimetres: X = (h0 x + h1 y + h2) / w,
// Y = (h3 x + h4 y + h5) / w, w = h6 x + h7 y + h8.
struct Homography {
    std::array<double, 9> h{1, 0, 0, 0, 1, 0, 0, 0, 1};

    Point2 map(Point2 p) const;
    // The true area of a small piece of the picture around p, per unit of
    // picture area: |det J| = |det H| / |w|³, so mm² per pixel there.
    double mm2PerPixelAt(Point2 p) const;
    // The true area, in mm², of the rectangle [x0, x1) x [y0, y1) of the
    // picture: the shoelace area of its four corners' images (a homography
    // maps straight lines to straight lines, so it is exact).
    double areaOf(double x0, double y0, double x1, double y1) const;
};

// The homography taking the four picture points to (0, 0), (W, 0), (W, H),
// (0, H), solved exactly (8 equations in coordinates centred and scaled on
// the points, by Gaussian elimination with pivoting); nothing when three of
// the points lie on a line (within 1e-9 of the points' spread), the
// quadrilateral is not convex or the system is singular.
std::optional<Homography> homographyToRectangle(const std::array<Point2, 4>& corners, double widthMm,
                                                double heightMm);

// What the homography says of the camera, for a picture width x height with
// its optical centre in the middle and square pixels: the map from the
// reference's plane to the picture is K [r1 r2 t] with K = diag(f, f, 1).
// The focal length f is found from the two conditions on r1 and r2 (equal
// length, perpendicular) by least squares; `tiltDeg` is the angle between
// the picture plane and the reference's, acos |r3_z|. `squareness` is how
// far the plane's axes under that camera are from a square's:
// max(|cos ∠(r1, r2)|, ||r1| / |r2| - 1|), 0 for a true square or
// rectangle of the given sides. Without measurable perspective (the
// picture plane parallel to the reference, or f² from the two conditions
// not positive) f is unknown: tilt 0, and squareness that of the plane's
// axes without the perspective terms.
struct CameraFacts {
    double tiltDeg = 0;
    double focalPixels = 0; // 0 when not measurable
    double squareness = 0;
};
CameraFacts cameraFacts(const Homography& pictureToPlane, std::int64_t width, std::int64_t height);

// The inverse map (plane to picture), or nothing when singular.
std::optional<Homography> inverse(const Homography& map);

// Dark pixels counted in tiles of a grid over the picture, so that a
// picture's true area under a homography found only after its last row is
// the sum over tiles of count × mm² per pixel at the tile's centre. Tiles
// are 32 pixels square, or larger so that a side holds at most 256 of them
// (at most 65,536 tiles, 512 KiB, whatever the picture). Inside a tile the
// Jacobian changes by a fraction 3·tan(tilt)·tile/f of itself; pixels
// spread evenly over a tile are counted exactly to first order, so the
// error comes from tiles cut by an outline and stays below 0.05 % of a
// leaf's area up to 25° of tilt for leaves of a few tiles and more.
class TiledCounts {
public:
    TiledCounts() = default;
    TiledCounts(std::int64_t width, std::int64_t height);

    int tileSize() const { return m_tile; }
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    // Adds `count` pixels to the tile holding picture pixel (x, y).
    void add(std::int64_t x, std::int64_t y, std::uint64_t count)
    {
        m_counts[std::size_t((y / m_tile) * m_columns + x / m_tile)] += count;
    }
    void subtract(std::int64_t x, std::int64_t y, std::uint64_t count)
    {
        m_counts[std::size_t((y / m_tile) * m_columns + x / m_tile)] -= count;
    }
    // The sum over tiles of count × mm2PerPixelAt(the tile's centre, the
    // tile clipped to the picture).
    double area(const Homography& map) const;
    std::uint64_t total() const;

private:
    std::int64_t m_width = 0;
    std::int64_t m_height = 0;
    int m_tile = 32;
    int m_columns = 0;
    int m_rows = 0;
    std::vector<std::uint64_t> m_counts;
};

// The true area, in mm², of an object of `pixels` pixels whose first and
// second moments about the origin are given (pixel centres at
// (i + 0.5, j + 0.5)): the sum over its pixels of mm2PerPixelAt, as the
// series of |det H| / w³ about the centroid to the second order
// (1 - 3u + 6u² in u = (w - w̄) / w̄). With only the first moments (second
// ones 0 and `hasSecond` false) the linear term still vanishes.
struct PixelMoments {
    double count = 0;
    double sumX = 0;
    double sumY = 0;
    double sumXX = 0;
    double sumXY = 0;
    double sumYY = 0;
    bool hasSecond = false;
};
double correctedArea(const Homography& map, const PixelMoments& moments);

// A labelled object's pixel moments as correctedArea takes them (its sums
// of whole coordinates moved to the pixels' centres), so that every route
// (objects and lesions files, the report's cards) gives the same area.
struct LabelledObject;
PixelMoments objectMoments(const LabelledObject& object);
// Moves an object's second moments (if it has them) by dx columns and dy
// rows, for an object labelled in a region of the picture; call it before
// its sumX and sumY are moved.
void moveSecondMoments(LabelledObject& object, std::int64_t dx, std::int64_t dy);

// The limits the reference's geometry is checked against.
inline constexpr double kTiltLimitDeg = 25.0;   // beyond it the "tilt" flag: the correction is not trusted
inline constexpr double kSquarenessLimit = 0.05; // beyond it the "shape" flag: not the reference's shape
inline constexpr double kLeastCorrectedTiltDeg = 1.0; // below it the correction would add more noise than it removes

} // namespace measure
