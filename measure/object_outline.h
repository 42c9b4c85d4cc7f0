#pragma once

#include "object_labelling.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace measure {

// A corner of the pixel grid: pixel (x, y) is the square from (x, y) to
// (x + 1, y + 1), x to the right, y down.
struct OutlinePoint {
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool operator==(const OutlinePoint&) const = default;
};

// A closed ring of grid corners along the edges of pixel squares, its
// first point not repeated at the end, each point a corner (where the ring
// turns). An object's outer ring runs counterclockwise in x-right, y-up
// terms (its twiceArea() positive, as GeoJSON wants an exterior), a hole's
// clockwise (negative).
using OutlineRing = std::vector<OutlinePoint>;

// Twice the ring's signed area by the shoelace formula, in pixels: exact.
std::int64_t twiceArea(const OutlineRing& ring);

// A simple polygon: its outer ring and the rings of its holes. No ring
// crosses or touches itself; rings of one object touch only at corners.
struct OutlinePolygon {
    OutlineRing outer;
    std::vector<OutlineRing> holes;
};

// The outline of one object's pixel squares, from its runs. Memory follows
// the object's runs and the length of its outline, never the picture.
class ObjectOutline {
public:
    // The object's runs: rows in increasing order, each row's runs in
    // column order (as LabelRunsLog::replay gives them).
    void addRun(std::int64_t row, std::int64_t start, std::int64_t end);
    void clear() { m_runs.clear(); }
    bool empty() const { return m_runs.empty(); }
    std::size_t bytes() const { return m_runs.capacity() * sizeof(Run); }

    // The outline as simple polygons, holes in the polygon around them:
    // one polygon for most objects; several when parts of it touch only at
    // a corner (Eight) or when a piece lies in a hole of the object and
    // touches it at a corner. The areas (outer minus holes) add up to the
    // object's pixels exactly, and the pixels whose centres lie inside are
    // exactly the object's.
    std::vector<OutlinePolygon> polygons() const;

    // The one ring around the whole object, holes and all: the pixels whose
    // centres it encloses (even-odd) are the object's pixels and its holes'
    // (LabelledObject::pixels + holePixels). With Eight, parts that touch
    // at a corner are joined there (the ring passes that corner twice).
    OutlineRing outerRing(Connectivity connectivity) const;

private:
    struct Run {
        std::int64_t row, start, end;
    };
    std::vector<OutlineRing> rings(bool cornersJoin) const;
    std::vector<Run> m_runs;
};

} // namespace measure
