#pragma once

#include "measure/dark_rule.h"
#include "measure/pixel_rows.h"
#include "objects_window/pixel_flags.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>

namespace main_window {

class CalculatedRows;

// The pixels of a picture that are dark by the measuring rule and limit and
// also by the lesion rule and limit, both tests applied to the pixel as it
// is before the scan paints it (a marked pixel as the designed green).
struct LesionCounts {
    std::uint64_t dark = 0;   // dark by `test`
    std::uint64_t lesion = 0; // of those, dark by `lesionTest` too
};

// Counts them over the rows' area (the region, or the whole picture),
// changing nothing.
LesionCounts countLesionPixels(CalculatedRows& rows, const measure::DarkTest& test,
                               const measure::DarkTest& lesionTest);

// The same pixels as flags of the picture's size (clear outside the region),
// with their counts, for the marking painted after the scan.
objects_window::PixelFlags findLesionPixels(const measure::PixelRows& rows, const std::optional<QRect>& region,
                                            const measure::DarkTest& test, const measure::DarkTest& lesionTest,
                                            LesionCounts& counts);

// Of `lesions` (as findLesionPixels gives them), those inside the object of
// pixels dark by `test` (eight-connected, inside the region) whose first
// pixel in reading order is (firstX, firstY): the reference object's lesions,
// which go with it as in skotula-measure.
std::uint64_t lesionPixelsOfObject(const measure::PixelRows& rows, const std::optional<QRect>& region,
                                   const measure::DarkTest& test, const objects_window::PixelFlags& lesions,
                                   int firstX, int firstY);

// Severity, lesion pixels / dark pixels, written as skotula-measure writes
// it (measure::fractionText: the shortest decimal that reads back as the
// same double, "0" with no dark pixel), `separator` as decimal sign.
QString severityText(std::uint64_t lesionPixels, std::uint64_t darkPixels, char separator = '.');
// The same severity as a person reads it: percent with two decimals and a
// space before "%" ("25,09 %"), as skotula-measure's table shows it.
QString severityPercentText(std::uint64_t lesionPixels, std::uint64_t darkPixels, char separator = '.');

} // namespace main_window
