// The reference's geometry against pictures drawn here from a known camera:
// a square and leaves (ellipses of known area) on a plane, photographed by
// an exact homography, blurred by a Gaussian and saved as JPEG quality 85.

#include "measure/reference_geometry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

using measure::Point2;

using Matrix = std::array<double, 9>;

// Row-major 3 x 3 product: element (r, k) is the sum over j of a(r, j) times b(j, k).
Matrix product(const Matrix& a, const Matrix& b)
{
    // Value-initialised to zeros, so the loop below can accumulate with +=.
    Matrix c{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j)
                c[std::size_t(r * 3 + k)] += a[std::size_t(r * 3 + j)] * b[std::size_t(j * 3 + k)];
    return c;
}

Matrix inverted(const Matrix& m)
{
    // Determinant by cofactor expansion along the first row.
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6])
                       + m[2] * (m[3] * m[7] - m[4] * m[6]);
    // Inverse as the adjugate (transposed cofactors) divided by the determinant, laid out in the
    // same row-major order as the input.
    return {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
            (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
            (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
}

Point2 apply(const Matrix& m, Point2 p)
{
    // Projective map: the third homogeneous coordinate w divides the other two, so a homography
    // can send a plane point to a pixel and back.
    const double w = m[6] * p.x + m[7] * p.y + m[8];
    return {(m[0] * p.x + m[1] * p.y + m[2]) / w, (m[3] * p.x + m[4] * p.y + m[5]) / w};
}

// An axis-aligned ellipse on the plane, standing in a picture for one leaf of known area.
struct Ellipse {
    double x, y, a, b; // centre and semi-axes, mm
    // Exact area, e.g. the first leaf, 22 by 12 mm, gives pi times 264, about 829.4 mm².
    double area() const { return std::numbers::pi * a * b; }
    // grow scales both semi-axes; 1.15 is used for a margin around a leaf, 1 for its true outline.
    bool holds(Point2 p, double grow = 1) const
    {
        const double u = (p.x - x) / (a * grow), v = (p.y - y) / (b * grow);
        // The boundary counts as inside.
        return u * u + v * v <= 1;
    }
};

// A camera looking at the plane Z = 0 (mm) from a distance, turned by
// `tiltX` about the picture's x axis and `tiltY` about its y axis; the
// focal length equals the picture's width. plane -> picture and back.
struct Scene {
    int width = 900;
    int height = 700;
    double squareMm = 20;
    // The square covers x from -40 to -20 and y from -5 to 15 mm on the plane.
    Point2 square{-40, -5}; // its top-left corner on the plane
    std::vector<Ellipse> leaves{{20, -25, 22, 12}, {45, 30, 15, 9}, {-25, 35, 18, 14}, {-55, -40, 10, 6}};
    // Plane millimetres to picture pixels; toPlane is its inverse, pixels to millimetres.
    Matrix toPicture{};
    Matrix toPlane{};
    // Angle between the optical axis and the plane's normal, what cameraFacts is expected to
    // recover.
    double trueTiltDeg = 0;

    Scene(double tiltXDeg, double tiltYDeg)
    {
        const double ax = tiltXDeg * std::numbers::pi / 180, ay = tiltYDeg * std::numbers::pi / 180;
        const Matrix rx{1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax)};
        const Matrix ry{std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay)};
        // Rotation about x applied after rotation about y; r's first two columns are the plane's
        // axes as the camera sees them.
        const Matrix r = product(rx, ry);
        const double f = width, distance = 180; // mm: about 5 pixels a millimetre at the centre
        // Columns r1, r2 and t = (0, 0, distance): the plane's origin on the optical axis.
        const Matrix rt{r[0], r[1], 0, r[3], r[4], 0, r[6], r[7], distance};
        // Intrinsics: focal length f in pixels on both axes, principal point at the picture's
        // centre (450, 350).
        const Matrix k{f, 0, width / 2.0, 0, f, height / 2.0, 0, 0, 1};
        // K times [r1 r2 t]: the plane's origin lands on (450, 350), since t alone maps to
        // (450·180, 350·180, 180).
        toPicture = product(k, rt);
        toPlane = inverted(toPicture);
        // r[8] works out to cos(tiltX)·cos(tiltY); e.g. 14° and 14° give 0.9415 and a true tilt of
        // about 19.7°, while 18° and 17° give about 24.6°.
        trueTiltDeg = std::acos(std::abs(r[8])) * 180 / std::numbers::pi;
    }

    bool inSquare(Point2 p) const
    {
        // Half-open on the far edges, so a sample on a shared edge is never inside twice.
        return p.x >= square.x && p.x < square.x + squareMm && p.y >= square.y && p.y < square.y + squareMm;
    }

    std::array<Point2, 4> squareCorners() const
    {
        // Top-left, top-right, bottom-right, bottom-left on the plane, each projected into the
        // picture.
        return {apply(toPicture, square), apply(toPicture, {square.x + squareMm, square.y}),
                apply(toPicture, {square.x + squareMm, square.y + squareMm}),
                apply(toPicture, {square.x, square.y + squareMm})};
    }

    // Grey levels 0..255: 235 paper, 35 ink, each pixel the mean of 8 x 8
    // samples of the plane, then a Gaussian blur of `sigma` pixels.
    std::vector<double> draw(double sigma) const
    {
        // Row-major, width times height, zero until each pixel is written below.
        std::vector<double> grey(std::size_t(width) * std::size_t(height));
        const int n = 8;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                int dark = 0;
                // Only pixels near a shape need samples of their own.
                const Point2 centre = apply(toPlane, {x + 0.5, y + 0.5});
                bool near = inSquare(centre);
                const double reach = 1.5; // mm, beyond a pixel's footprint
                // Near the square also means within reach of its outline, so edge pixels whose
                // centre lies just outside still get their partial ink.
                near = near
                       || (centre.x > square.x - reach && centre.x < square.x + squareMm + reach
                           && centre.y > square.y - reach && centre.y < square.y + squareMm + reach);
                for (const Ellipse& leaf : leaves)
                    near = near || leaf.holds(centre, 1.15);
                // Pixels far from every shape keep dark at 0, which makes them plain paper.
                if (near) {
                    for (int j = 0; j < n; ++j)
                        for (int i = 0; i < n; ++i) {
                            // Samples on an 8 x 8 sub-pixel grid, each mapped through the exact
                            // homography, so perspective shapes the edges.
                            const Point2 p = apply(toPlane, {x + (i + 0.5) / n, y + (j + 0.5) / n});
                            bool in = inSquare(p);
                            for (const Ellipse& leaf : leaves)
                                in = in || leaf.holds(p);
                            // A sample in the square or in any leaf counts once, even where shapes
                            // overlap.
                            dark += in;
                        }
                }
                // All 64 samples dark gives 35, none gives 235, half gives 135, the threshold
                // countLeaves uses.
                grey[std::size_t(y) * std::size_t(width) + std::size_t(x)] = 235 - 200.0 * dark / (n * n);
            }
        }
        return blurred(grey, sigma);
    }

    std::vector<double> blurred(const std::vector<double>& grey, double sigma) const
    {
        // Kernel half-width of 4 sigma rounded up: sigma 0.5 gives 9 taps, sigma 2 gives 17.
        const int reach = int(std::ceil(4 * sigma));
        std::vector<double> kernel;
        double sum = 0;
        for (int i = -reach; i <= reach; ++i) {
            // Every caller passes a sigma above zero, which this division needs.
            kernel.push_back(std::exp(-0.5 * i * i / (sigma * sigma)));
            sum += kernel.back();
        }
        // Normalised to sum 1, so flat paper and flat ink keep their grey levels.
        for (double& k : kernel)
            k /= sum;
        // Separable blur: rows into across first, then columns of across into out.
        std::vector<double> across(grey.size()), out(grey.size());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double s = 0;
                for (int i = -reach; i <= reach; ++i)
                    s += kernel[std::size_t(i + reach)]
                         * grey[std::size_t(y) * std::size_t(width) + std::size_t(std::clamp(x + i, 0, width - 1))];
                across[std::size_t(y) * std::size_t(width) + std::size_t(x)] = s;
            }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double s = 0;
                for (int i = -reach; i <= reach; ++i)
                    s += kernel[std::size_t(i + reach)]
                         * across[std::size_t(std::clamp(y + i, 0, height - 1)) * std::size_t(width) + std::size_t(x)];
                out[std::size_t(y) * std::size_t(width) + std::size_t(x)] = s;
            }
        return out;
    }
};

// Through libjpeg at quality 85 and back, as 0xffRRGGBB.
std::vector<std::uint32_t> throughJpeg(const std::vector<double>& grey, int width, int height)
{
    std::vector<unsigned char> rgb(grey.size() * 3);
    for (std::size_t i = 0; i < grey.size(); ++i) {
        // Rounded and clamped to a byte, then written to all three channels as a grey.
        const auto v = static_cast<unsigned char>(std::clamp(std::lround(grey[i]), 0L, 255L));
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = v;
    }
    jpeg_compress_struct c{};
    jpeg_error_mgr error{};
    c.err = jpeg_std_error(&error);
    jpeg_create_compress(&c);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the compressed buffer itself and reports it through bytes and size; it is
    // freed only after decompression has read it.
    jpeg_mem_dest(&c, &bytes, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Defaults depend on in_color_space, so it and input_components are set first.
    jpeg_set_defaults(&c);
    // TRUE forces quantisation values to the baseline range.
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // Points libjpeg at the current row of the RGB buffer, three bytes a pixel.
        JSAMPROW row = &rgb[std::size_t(c.next_scanline) * std::size_t(width) * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);

    jpeg_decompress_struct d{};
    // The same error manager serves the decompressor, as the compressor is already destroyed.
    d.err = jpeg_std_error(&error);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes, size);
    jpeg_read_header(&d, TRUE);
    // Asks for RGB output, so each decoded pixel carries three bytes as the encoder received them.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    std::vector<std::uint32_t> argb(std::size_t(width) * std::size_t(height));
    std::vector<unsigned char> row(std::size_t(width) * 3);
    while (d.output_scanline < d.output_height) {
        const std::size_t y = d.output_scanline;
        JSAMPROW at = row.data();
        jpeg_read_scanlines(&d, &at, 1);
        for (int x = 0; x < width; ++x)
            argb[y * std::size_t(width) + std::size_t(x)] = 0xff000000u | (std::uint32_t(row[3 * std::size_t(x)]) << 16)
                                                           | (std::uint32_t(row[3 * std::size_t(x) + 1]) << 8)
                                                           | row[3 * std::size_t(x) + 2];
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    // The memory destination's buffer is released with free once no libjpeg object uses it.
    std::free(bytes);
    return argb;
}

// The patch around the square's box, as the batch program copies it.
struct Found {
    measure::PixelPatch patch;
    // The square's box in picture pixels, handed unchanged to fitReferenceQuad alongside the
    // patch.
    std::int64_t left, top, width, height;
};

// Bounding box of the four projected corners; square-on, they span 250..350 by 325..425, a 100 by
// 100 box.
Found patchAround(const std::vector<std::uint32_t>& argb, const Scene& scene)
{
    // Sentinels any corner inside the picture replaces.
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const Point2& c : scene.squareCorners()) {
        x0 = std::min(x0, c.x);
        y0 = std::min(y0, c.y);
        x1 = std::max(x1, c.x);
        y1 = std::max(y1, c.y);
    }
    // left and top round down, and the right and bottom edges round up, so the box never cuts into
    // the square.
    Found found{{}, std::int64_t(std::floor(x0)), std::int64_t(std::floor(y0)), 0, 0};
    found.width = std::int64_t(std::ceil(x1)) - found.left;
    found.height = std::int64_t(std::ceil(y1)) - found.top;
    // The rectangle actually copied comes from referencePatchRect given the box and the picture
    // size.
    const measure::PatchRect rect =
        measure::referencePatchRect(found.left, found.top, found.width, found.height, scene.width, scene.height);
    found.patch.left = rect.left;
    found.patch.top = rect.top;
    found.patch.width = int(rect.width);
    found.patch.height = int(rect.height);
    // Copies the rectangle row by row from argb, indexing it directly, so rect must lie inside the
    // picture.
    for (std::int64_t y = rect.top; y < rect.top + rect.height; ++y)
        for (std::int64_t x = rect.left; x < rect.left + rect.width; ++x)
            found.patch.argb.push_back(argb[std::size_t(y) * std::size_t(scene.width) + std::size_t(x)]);
    return found;
}

struct LeafCount {
    // Sums over pixel centres in picture coordinates, fed to correctedArea.
    measure::PixelMoments moments;
    // Plain count of the leaf's dark pixels, used for the uncorrected flat-scale estimate.
    std::uint64_t pixels = 0;
};

// Each leaf's pixels darker than the mid level (135), told apart by where
// the true camera puts them.
std::vector<LeafCount> countLeaves(const std::vector<std::uint32_t>& argb, const Scene& scene,
                                   measure::TiledCounts* tiles = nullptr, std::size_t only = ~std::size_t{0})
{
    // One entry for each leaf, in the order of scene.leaves.
    std::vector<LeafCount> counts(scene.leaves.size());
    for (int y = 0; y < scene.height; ++y)
        for (int x = 0; x < scene.width; ++x) {
            // The lowest byte is blue; the grey pixels keep the channels close, and 135 is midway
            // between paper (235) and ink (35).
            if ((argb[std::size_t(y) * std::size_t(scene.width) + std::size_t(x)] & 0xFFu) >= 135)
                continue;
            // Ownership comes from the true camera, not the fitted one, so a fitting error cannot
            // move pixels between leaves.
            const Point2 p = apply(scene.toPlane, {x + 0.5, y + 0.5});
            for (std::size_t k = 0; k < scene.leaves.size(); ++k) {
                if (!scene.leaves[k].holds(p, 1.15))
                    continue;
                measure::PixelMoments& m = counts[k].moments;
                // Pixel centres, matching the convention of the exact-homography test below.
                const double cx = x + 0.5, cy = y + 0.5;
                m.count += 1;
                m.sumX += cx;
                m.sumY += cy;
                m.sumXX += cx * cx;
                m.sumXY += cx * cy;
                m.sumYY += cy * cy;
                // Marks the second moments as filled, so correctedArea may use them.
                m.hasSecond = true;
                counts[k].pixels += 1;
                // Tiles receive only leaf `only`; the default index matches no leaf, so without a
                // chosen leaf nothing is added.
                if (tiles && k == only)
                    tiles->add(x, y, 1);
            }
        }
    return counts;
}

struct Case {
    // Tilts in degrees about the picture's x and y axes, and the blur's sigma in pixels.
    double tiltX, tiltY, sigma;
};

// Parameterised fixture with no members of its own: each Case value gives one photograph, tilted
// by tiltX and tiltY and blurred by sigma.
class TiltedPhoto : public ::testing::TestWithParam<Case> {};

// Up to 20°: every leaf within 1 % of its true area, by its moments and by
// tiles of the picture; at 25° still measured, the tilt within 3°.
TEST_P(TiltedPhoto, LeavesKeepTheirTrueAreas)
{
    const Case c = GetParam();
    const Scene scene(c.tiltX, c.tiltY);
    // The whole chain as a photograph would pass it: exact drawing, blur, JPEG round trip.
    const auto argb = throughJpeg(scene.draw(c.sigma), scene.width, scene.height);
    const Found found = patchAround(argb, scene);
    // The fit sees only the copied patch and the square's box, never the scene's matrices.
    const measure::QuadFit fit = measure::fitReferenceQuad(found.patch, found.left, found.top, found.width, found.height);
    ASSERT_TRUE(fit.quad) << fit.failure;
    // Maps the fitted corners to a 20 by 20 mm rectangle, the homography both area checks use.
    const auto map = measure::homographyToRectangle(fit.quad->corners, scene.squareMm, scene.squareMm);
    ASSERT_TRUE(map);
    const measure::CameraFacts camera = measure::cameraFacts(*map, scene.width, scene.height);
    // The tilt recovered from the fitted map must be within 3° of the constructed one.
    EXPECT_NEAR(camera.tiltDeg, scene.trueTiltDeg, 3.0);
    EXPECT_LT(camera.squareness, measure::kSquarenessLimit);

    // 1 % up to 20.5°, 3 % beyond: 14/14 (about 19.7°) gets 1 %, 18/17 (about 24.6°) and 25/0 get
    // 3 %.
    const double tolerance = scene.trueTiltDeg <= 20.5 ? 0.01 : 0.03;
    const auto leaves = countLeaves(argb, scene);
    for (std::size_t k = 0; k < scene.leaves.size(); ++k) {
        const double truth = scene.leaves[k].area();
        const double corrected = measure::correctedArea(*map, leaves[k].moments);
        EXPECT_NEAR(corrected / truth, 1.0, tolerance) << "leaf " << k << " corrected " << corrected << " true " << truth;
        // Fresh tiles for each leaf, so one leaf's pixels never reach another's total.
        measure::TiledCounts tiles(scene.width, scene.height);
        // The call's returned counts are dropped; it runs only to fill tiles with leaf k.
        countLeaves(argb, scene, &tiles, k);
        EXPECT_NEAR(tiles.area(*map) / truth, 1.0, tolerance) << "leaf " << k << " by tiles";
    }
}

INSTANTIATE_TEST_SUITE_P(Tilts, TiltedPhoto,
                         ::testing::Values(Case{0, 0, 0.5}, Case{0, 0, 2}, Case{10, 0, 1}, Case{0, 15, 0.5},
                                           Case{15, 8, 2}, Case{20, 0, 1}, Case{14, 14, 1.5}, Case{25, 0, 1},
                                           Case{18, 17, 0.7}));

// Under the exact homography, each leaf's area by its moments against the
// sum of its pixels' true areas: to the first order (the centroid alone)
// the error grows as the square of the tilt and of the leaf's size; with
// the second moments it is left far below 0.1 % at 20-25°.
TEST(ReferenceGeometry, SecondMomentsCorrectBeyondTheFirstOrder)
{
    // Four tilts from 20° to about 25°, through both axes and their combinations.
    for (const auto& [tiltX, tiltY] : {std::pair{20.0, 0.0}, std::pair{0.0, 25.0}, std::pair{18.0, 17.0},
                                       std::pair{25.0, 5.0}}) {
        const Scene scene(tiltX, tiltY);
        measure::Homography map;
        // The exact pixel-to-plane homography, so only the moment approximation is measured, not
        // any fit.
        map.h = scene.toPlane;
        double worstFirst = 0, worstSecond = 0;
        for (const Ellipse& leaf : scene.leaves) {
            measure::PixelMoments moments;
            double truth = 0;
            for (int y = 0; y < scene.height; ++y)
                for (int x = 0; x < scene.width; ++x) {
                    // Pixels whose centre lies on the true leaf, without any margin or blur.
                    if (!leaf.holds(apply(scene.toPlane, {x + 0.5, y + 0.5})))
                        continue;
                    // Truth is the exact plane area of each chosen unit pixel square, summed.
                    truth += map.areaOf(x, y, x + 1, y + 1);
                    const double cx = x + 0.5, cy = y + 0.5;
                    moments.count += 1;
                    moments.sumX += cx;
                    moments.sumY += cy;
                    moments.sumXX += cx * cx;
                    moments.sumXY += cx * cy;
                    moments.sumYY += cy * cy;
                }
            // The same sums with hasSecond cleared, so correctedArea uses the centroid alone.
            measure::PixelMoments first = moments;
            first.hasSecond = false;
            moments.hasSecond = true;
            worstFirst = std::max(worstFirst, std::abs(measure::correctedArea(map, first) / truth - 1));
            worstSecond = std::max(worstSecond, std::abs(measure::correctedArea(map, moments) / truth - 1));
        }
        std::printf("tilt %.0f/%.0f (%.1f degrees): worst leaf %.4f %% to the first order, %.4f %% to the second\n",
                    tiltX, tiltY, scene.trueTiltDeg, worstFirst * 100, worstSecond * 100);
        // Second-order error below 0.05 % for every leaf.
        EXPECT_LT(worstSecond, 0.0005);
        // And at least four times smaller than the worst first-order error at the same tilt.
        EXPECT_LT(worstSecond, worstFirst / 4);
    }
}

// Without the correction, 15° puts the leaves far from the square more
// than 3 % off; the same picture corrected is within 1 %.
TEST(ReferenceGeometry, UncorrectedFifteenDegreesIsFarOff)
{
    const Scene scene(15, 0);
    const auto argb = throughJpeg(scene.draw(1), scene.width, scene.height);
    const Found found = patchAround(argb, scene);
    const measure::QuadFit fit = measure::fitReferenceQuad(found.patch, found.left, found.top, found.width, found.height);
    ASSERT_TRUE(fit.quad) << fit.failure;
    const auto map = measure::homographyToRectangle(fit.quad->corners, scene.squareMm, scene.squareMm);
    ASSERT_TRUE(map);
    // One mm² per pixel for the whole picture, from the fitted square's pixel area, ignoring
    // perspective.
    const double flatScale = scene.squareMm * scene.squareMm / fit.quad->area;
    const auto leaves = countLeaves(argb, scene);
    double worstFlat = 0, worstCorrected = 0;
    for (std::size_t k = 0; k < scene.leaves.size(); ++k) {
        const double truth = scene.leaves[k].area();
        // Raw pixel counts times that single scale, the estimate that should miss by over 3 %.
        worstFlat = std::max(worstFlat, std::abs(flatScale * double(leaves[k].pixels) / truth - 1));
        worstCorrected = std::max(worstCorrected, std::abs(measure::correctedArea(*map, leaves[k].moments) / truth - 1));
    }
    EXPECT_GT(worstFlat, 0.03);
    EXPECT_LT(worstCorrected, 0.01);
}

// Square-on, the scale and the fitted sides within 0.5 % of the truth at
// every blur.
TEST(ReferenceGeometry, SquareOnScaleAndSides)
{
    // A fresh scene and picture for each blur.
    for (const double sigma : {0.5, 1.0, 1.5, 2.0}) {
        const Scene scene(0, 0);
        const auto argb = throughJpeg(scene.draw(sigma), scene.width, scene.height);
        const Found found = patchAround(argb, scene);
        const measure::QuadFit fit =
            measure::fitReferenceQuad(found.patch, found.left, found.top, found.width, found.height);
        ASSERT_TRUE(fit.quad) << fit.failure;
        // 20 mm times 900 / 180 = 100 pixels for each side.
        const double side = scene.squareMm * scene.width / 180.0; // pixels: f / distance a millimetre
        for (const double length : fit.quad->lengths)
            EXPECT_NEAR(length / side, 1.0, 0.005) << "sigma " << sigma;
        const auto map = measure::homographyToRectangle(fit.quad->corners, scene.squareMm, scene.squareMm);
        ASSERT_TRUE(map);
        // At the picture's centre the scale should be 1 / (5 · 5) = 0.04 mm² a pixel.
        const double scale = map->mm2PerPixelAt({scene.width / 2.0, scene.height / 2.0});
        EXPECT_NEAR(scale / (1 / ((side / scene.squareMm) * (side / scene.squareMm))), 1.0, 0.005);
        // The fitted quadrilateral's area against 100 · 100 = 10000 pixels.
        EXPECT_NEAR(fit.quad->area / (side * side), 1.0, 0.005);
    }
}

// A rotated square's corners, a disc's area, and pictures that are no
// square: a reference that is not four-sided, one too faint to see.
TEST(ReferenceGeometry, DiscAndRotatedSquareAndFailures)
{
    const int w = 200, h = 200;
    // Renders a predicate with 64 samples a pixel and no perspective: paper 230, ink 50, then blur
    // and JPEG.
    auto draw = [&](auto inside, double sigma) {
        // Only blurred's width and height are used, so they are set to 200 before it runs over its
        // members.
        Scene canvas(0, 0);
        canvas.width = w;
        canvas.height = h;
        std::vector<double> grey(std::size_t(w * h));
        const int n = 8;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int dark = 0;
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i)
                        dark += inside(x + (i + 0.5) / n, y + (j + 0.5) / n);
                grey[std::size_t(y * w + x)] = 230 - 180.0 * dark / (n * n);
            }
        return throughJpeg(canvas.blurred(grey, sigma), w, h);
    };
    auto patchOf = [&](const std::vector<std::uint32_t>& argb) {
        // The whole picture as one patch at the origin, so boxes below are in picture coordinates.
        measure::PixelPatch patch{0, 0, w, h, argb};
        return patch;
    };
    // A square of side 80 turned by 30° about (100, 100).
    const double turn = 30 * std::numbers::pi / 180;
    auto turned = [&](double x, double y) {
        // Turns the point back into the square's own frame, where it is inside when both
        // coordinates are within 40.
        const double u = std::cos(turn) * (x - 100) + std::sin(turn) * (y - 100);
        const double v = -std::sin(turn) * (x - 100) + std::cos(turn) * (y - 100);
        return std::abs(u) < 40 && std::abs(v) < 40;
    };
    // The turned square reaches 40 · (cos 30° + sin 30°), about 54.6 pixels, from its centre, so
    // 45..155 holds it.
    const auto square = measure::fitReferenceQuad(patchOf(draw(turned, 1.2)), 45, 45, 110, 110);
    ASSERT_TRUE(square.quad) << square.failure;
    // 6400 is 80 squared.
    EXPECT_NEAR(square.quad->area / 6400, 1.0, 0.005);
    for (const double length : square.quad->lengths)
        EXPECT_NEAR(length, 80, 0.4);

    // A radius-45 disc centred off the pixel grid, so the centre estimate is tested at sub-pixel
    // positions.
    auto disc = [](double x, double y) { return (x - 97.3) * (x - 97.3) + (y - 101.6) * (y - 101.6) < 45.0 * 45.0; };
    // Box from 52 and 56, 91 pixels wide, about the disc's extent of 52.3..142.3 by 56.6..146.6.
    const auto ellipse = measure::fitReferenceEllipse(patchOf(draw(disc, 1.5)), 52, 56, 91, 91);
    ASSERT_TRUE(ellipse.ellipse) << ellipse.failure;
    EXPECT_NEAR(ellipse.ellipse->area / (std::numbers::pi * 45 * 45), 1.0, 0.005);
    EXPECT_NEAR(ellipse.ellipse->centre.x, 97.3, 0.2);
    EXPECT_NEAR(ellipse.ellipse->centre.y, 101.6, 0.2);

    // A triangle: a side shows no straight edge, or the fit is no quadrilateral.
    auto triangle = [](double x, double y) { return y > 40 && y < 160 && std::abs(x - 100) < (y - 40) * 0.5; };
    const auto three = measure::fitReferenceQuad(patchOf(draw(triangle, 1)), 40, 40, 120, 120);
    // Either outcome passes, as long as a returned quadrilateral shows a poorly fitting side or a
    // refusal gives a reason.
    if (three.quad) {
        // Four sides fitted to three: one of them is no straight line of the outline.
        double worst = 0;
        for (const auto& side : three.quad->sides)
            worst = std::max(worst, side.rms);
        // Worst side's rms residual above half a pixel.
        EXPECT_GT(worst, 0.5);
    } else {
        EXPECT_FALSE(three.failure.empty());
    }
    // Too faint: 6 grey levels between the square and the paper.
    std::vector<std::uint32_t> faint(std::size_t(w * h), 0xff808080u);
    for (int y = 60; y < 140; ++y)
        for (int x = 60; x < 140; ++x)
            faint[std::size_t(y * w + x)] = 0xff7a7a7au;
    const auto none = measure::fitReferenceQuad(patchOf(faint), 60, 60, 80, 80);
    EXPECT_FALSE(none.quad);
    // The refusal must give a reason containing "alike".
    EXPECT_NE(none.failure.find("alike"), std::string::npos);
}

// Three points on a line give no homography; nor does a crossed outline.
TEST(ReferenceGeometry, DegenerateCorners)
{
    // The first three corners lie on y = 0.
    EXPECT_FALSE(measure::homographyToRectangle({Point2{0, 0}, Point2{50, 0}, Point2{100, 0}, Point2{0, 50}}, 10, 10));
    // Corners in crossed order, so the outline intersects itself.
    EXPECT_FALSE(measure::homographyToRectangle({Point2{0, 0}, Point2{50, 50}, Point2{50, 0}, Point2{0, 50}}, 10, 10));
    // A rectangle of zero width.
    EXPECT_FALSE(measure::homographyToRectangle({Point2{0, 0}, Point2{50, 0}, Point2{50, 50}, Point2{0, 50}}, 0, 10));
    // 50 pixels for 5 mm: 0.1 mm a pixel both ways, an affine map with the same scale everywhere.
    const auto square = measure::homographyToRectangle({Point2{10, 10}, Point2{60, 10}, Point2{60, 60}, Point2{10, 60}}, 5, 5);
    ASSERT_TRUE(square);
    // 0.1 squared gives 0.01 mm² a pixel, wherever it is asked, even outside the square.
    EXPECT_NEAR(square->mm2PerPixelAt({300, 200}), 0.01, 1e-12);
    // 100 by 100 pixels at 0.01 mm² each makes 100 mm².
    EXPECT_NEAR(square->areaOf(0, 0, 100, 100), 100, 1e-9);
    // A map without perspective yields zero tilt for a 400 by 300 picture.
    EXPECT_NEAR(measure::cameraFacts(*square, 400, 300).tiltDeg, 0, 1e-6);
}

} // namespace
