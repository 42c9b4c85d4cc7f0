#pragma once

#include "object_shape.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace measure {

// One object's line of the objects CSV, as the batch program writes it and
// the Objects window saves it: the same texts from one piece of code.
struct ObjectCsvRow {
    std::uint64_t number = 0; // 1.. among the objects kept
    std::uint64_t pixels = 0;
    std::int64_t left = 0; // bounding box, 0-based picture pixels
    std::int64_t top = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double centroidX = 0.0; // mean column and row of its pixels
    double centroidY = 0.0;
    bool touchesEdge = false;
    std::uint64_t holePixels = 0;
    // The shape and colour columns come from these whole numbers.
    ObjectShape shape;
};

struct LabelledObject;
// The row of a labelled object (its number as the labeller gave it).
ObjectCsvRow objectCsvRow(const LabelledObject& object);

// The header line, ending in CR LF.
std::string_view objectsCsvHeader();

// `text` as one CSV field (RFC 4180): quoted, with quotes doubled, when it
// holds a comma, a quote or a line break.
std::string csvField(std::string_view text);

// One line ending in CR LF: `file` (UTF-8, quoted here as needed), the area
// slope × pixels as the core computes and prints areas with '.', the
// centroid with three decimals (decimals3); then the shape columns:
// perimeter_px, perimeter_mm (perimeter_px × √slope, square pixels assumed;
// empty unless the slope is positive), circularity, holes, hull_area_px,
// solidity, feret_max_px, mean_r, mean_g, mean_b (object_shape.h names each
// formula), whole numbers exact and the rest with decimals3.
std::string objectsCsvLine(std::string_view file, const ObjectCsvRow& row, float slope);
// The same with the area field as given (empty for a picture without a
// scale) and the perimeter scaled by √mm2PerPixel (empty unless positive).
std::string objectsCsvLine(std::string_view file, const ObjectCsvRow& row, std::string_view areaText,
                           double mm2PerPixel);

// `value` (finite, not negative) with three decimals, a tie rounded up:
// 2.0625 gives "2.063". Exact: the decision is made on the double's own
// decimal expansion, not on a rounded one.
std::string decimals3(double value);

} // namespace measure
