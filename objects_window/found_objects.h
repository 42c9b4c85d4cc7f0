#pragma once

#include "pixel_flags.h"

#include "measure/calibrated_area.h"
#include "measure/object_shape.h"
#include "measure/reference_geometry.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace objects_window {

// One object of a calculation's dark pixels, as the measuring core reports
// it. Coordinates in picture pixels, 0-based.
struct FoundObject {
    std::uint64_t pixels = 0;
    std::uint64_t holePixels = 0;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    double centroidX = 0.0; // mean column of its pixels
    double centroidY = 0.0; // mean row
    int firstX = 0;         // its first pixel in reading order
    int firstY = 0;
    bool touchesEdge = false;
    // Perimeter, holes, hull and colour sums, as the core counts them.
    measure::ObjectShape shape;
    // With lesions: the pixels of its lesions and how many they are.
    std::uint64_t lesionPixels = 0;
    std::uint64_t lesions = 0;
    // Split into parts ("Split touching objects"): the number of the object
    // this one is a part of, among the objects before splitting; 0 unsplit.
    std::uint64_t parent = 0;
    // Its pixels' first and second moments (their centres at x + 0.5,
    // y + 0.5), for its true area under a perspective correction.
    measure::PixelMoments moments;
};

// Moves `moments` by dx columns and dy rows (a part found in its object's box).
void moveMoments(measure::PixelMoments& moments, int dx, int dy);

// Every object of one calculation at one connectivity, before any size
// floor, in the order of their first pixels in reading order.
struct FoundObjects {
    bool eightConnected = true;
    bool withLesions = false; // found with lesion pixels: the lesion fields hold
    bool split = false;       // touching objects split: each object's parent holds
    std::vector<FoundObject> objects;
    double splitDepthPx = 0;  // with split: the seeds' depth it was split with
};

// Labels `dark` row by row with the measuring core, with each object's
// shape; its colour sums from `colours` (the picture's pixels as loaded, the
// flags' size, row by row), 0 without them. `rowsDone` (if given) counts the
// rows handed over; a set `cancelled` stops early and gives nothing. With
// `lesions` (of the same size), each object's lesions are found in the same
// pass, as skotula-measure finds them with a lesion rule (no floor for
// objects or lesions). Runs on any thread; touches nothing else.
std::optional<FoundObjects> findObjects(const PixelFlags& dark, bool eightConnected,
                                        const std::vector<std::uint32_t>* colours = nullptr,
                                        std::atomic<int>* rowsDone = nullptr,
                                        const std::atomic<bool>* cancelled = nullptr,
                                        const PixelFlags* lesions = nullptr);

// The size floor of the Objects window: none, a smallest area in mm2, or a
// smallest number of pixels.
struct SizeFloor {
    enum class Unit { Area, Pixels };
    Unit unit = Unit::Area;
    double area = 0.0;         // mm2, used with Unit::Area
    std::uint64_t pixels = 0;  // used with Unit::Pixels

    bool operator==(const SizeFloor&) const = default;
};

// How the window turns an object's pixels into mm2, as skotula-measure does
// under the same scale: the calibration's slope × pixels, in single
// precision as the designed calculation computes areas; or, when the
// picture gives the scale (its dpi, a reference object), its mm2 per pixel
// × pixels in one double product. Under a perspective correction each
// object has a mm2 per pixel of its own: its true area (the sum of its
// pixels' areas on the reference's plane, measure::correctedArea of its
// moments) over its pixels.
struct AreaScale {
    float slope = 0.0f;
    std::optional<double> mm2PerPixel; // the picture's own scale, when it gives it
    std::optional<measure::Homography> map; // picture to the reference's plane, under a correction

    measure::CalibratedArea area(std::uint64_t pixels) const;
    // The square root of a pixel's area (perimeter_mm is perimeter_px
    // times it); 0 without a positive scale.
    double lengthPerPixel() const;
    // The same for `object`'s pixels: at its own scale under a correction.
    std::optional<double> mm2PerPixelOf(const FoundObject& object) const;
    // `pixels` of `object` (its pixels, with its holes', its lesions').
    measure::CalibratedArea area(const FoundObject& object, std::uint64_t pixels) const;
    double lengthPerPixel(const FoundObject& object) const;
};

// The numbers of the objects a table shows, by their positions among them:
// 1, 2, ... in order, save that the number of a picture's reference object
// (its scale, and no object of the picture) stays unused, as skotula-measure
// skips it, so that the others keep the numbers they have there.
struct ObjectNumbering {
    // The reference's number (the four marks' found), ascending; none, or
    // empty for none.
    std::vector<std::uint64_t> skipped;
    // With splitting: the parent shown for each FoundObject::parent (the
    // object's place among all objects before splitting), by it: its
    // place among the objects the size floor keeps, as skotula-measure
    // numbers them before splitting (the floor weighs whole objects, and
    // the reference counts). Empty: shown as found.
    std::vector<std::uint64_t> parents;

    std::uint64_t parentOf(std::uint64_t parent) const
    {
        return parent > 0 && parent <= parents.size() ? parents[std::size_t(parent - 1)] : parent;
    }

    std::uint64_t numberAt(std::size_t position) const
    {
        std::uint64_t n = std::uint64_t(position) + 1;
        for (const std::uint64_t s : skipped)
            n += n >= s ? 1 : 0;
        return n;
    }
};

// The fewest pixels an object must have to stay above `floor`, as the batch
// program decides it (an area floor counts areas as `scale` gives them).
std::uint64_t smallestKept(const SizeFloor& floor, const AreaScale& scale);

// Finds the object whose first pixel is `first`, by a binary search over the
// reading order; its index in `found.objects`, or nothing.
std::optional<std::size_t> objectStartingAt(const FoundObjects& found, PixelPlace first);

} // namespace objects_window
