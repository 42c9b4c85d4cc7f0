#pragma once

#include "object_shape.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    // With a lesion rule, the columns lesion_pixels, lesion_area_mm2,
    // severity and lesions follow the others: the pixels of the object's
    // kept lesions, and how many they are (see measure::LesionLabeller).
    bool withLesions = false;
    std::uint64_t lesionPixels = 0;
    std::uint64_t lesions = 0;
    // With a taught colour model of `classes` classes (its symptom classes
    // the first `symptomClasses`), the class columns follow: the object's
    // pixels of each class (class_<name>_pixels), then each symptom class's
    // share of the object, classPixels[k] / pixels (class_<name>_share).
    int classes = 0;
    int symptomClasses = 0;
    std::array<std::uint64_t, 8> classPixels{};
    // With splitting (LabelledObject::parent above 0), the columns parent
    // and flags end the line: the object's number before it was split, and
    // "split-too-large" for an object left whole for want of memory.
    std::uint64_t parent = 0;
    bool splitTooLarge = false;
};

struct LabelledObject;
// The row of a labelled object (its number as the labeller gave it).
ObjectCsvRow objectCsvRow(const LabelledObject& object);

// The header line, ending in CR LF.
std::string_view objectsCsvHeader();

// The header line with the lesion columns last when `withLesions`.
std::string objectsCsvHeader(bool withLesions);
// The lesion columns' names, each after a comma: what a header with them ends in.
std::string_view lesionCsvColumns();
// The class columns' names for a model's classes (named in its order, the
// first `symptomClasses` symptoms), each after a comma: class_<name>_pixels
// for every class, then class_<name>_share for each symptom class; the
// same names and order as the pictures' rows.
std::string classCsvColumns(const std::vector<std::string>& names, int symptomClasses);
// The split columns' names, each after a comma: what a header of a run
// that splits touching objects ends in.
std::string_view splitCsvColumns();
// The header line with the lesion columns, then the class columns.
std::string objectsCsvHeader(bool withLesions, const std::vector<std::string>& classNames, int symptomClasses);

// `part` / `whole` as the shortest decimal text that reads back as the same
// double, as dark_fraction is written ("0.25", "1"); "0" when whole is 0.
// Severity's text.
std::string fractionText(std::uint64_t part, std::uint64_t whole);
// 100 × part / whole with `decimals` decimals (0 to 6; the double's exact
// value rounded to the nearest, as printf rounds it), `decimalPoint`
// between: severity as a person reads it ("4.37"); 0 when whole is 0.
std::string percentText(std::uint64_t part, std::uint64_t whole, int decimals, char decimalPoint = '.');

// The lesions CSV (--lesions): one line per lesion, the objects CSV's
// columns and rules for a lesion's own pixels, after the picture its leaf's
// number and its own.
std::string_view lesionsCsvHeader();
struct LesionCsvRow {
    std::uint64_t object = 0; // its leaf's number
    std::uint64_t lesion = 0; // 1.. in reading order within the picture, among the kept lesions
    std::uint64_t pixels = 0;
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double centroidX = 0.0;
    double centroidY = 0.0;
    bool touchesEdge = false;
};
// `areaText` as for objectsCsvLine (empty without a scale).
std::string lesionsCsvLine(std::string_view file, const LesionCsvRow& row, std::string_view areaText);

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
// With row.withLesions, `lesionAreaText` is the lesion_area_mm2 field.
std::string objectsCsvLine(std::string_view file, const ObjectCsvRow& row, std::string_view areaText,
                           double mm2PerPixel, std::string_view lesionAreaText = {});
// The same lines appended to `line` (kept from line to line by a caller
// that writes many, so that a line costs no allocation), with the file's
// field already as csvField gives it.
void appendObjectsCsvLine(std::string& line, std::string_view fileField, const ObjectCsvRow& row, float slope);
void appendObjectsCsvLine(std::string& line, std::string_view fileField, const ObjectCsvRow& row,
                          std::string_view areaText, double mm2PerPixel, std::string_view lesionAreaText = {});

// `value` (finite, not negative) with three decimals, a tie rounded up:
// 2.0625 gives "2.063". Exact: the decision is made on the double's own
// decimal expansion, not on a rounded one.
std::string decimals3(double value);

} // namespace measure
