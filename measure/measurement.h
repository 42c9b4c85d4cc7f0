#pragma once

#include "calibrated_area.h"
#include "dark_scan.h"

#include <string>
#include <string_view>
#include <variant>

namespace measure {

struct Calibration {
    float slope = 0.0f;     // mm2 per pixel
    float intercept = 0.0f; // mm2
};

enum class CalibrationField { Slope, Intercept };

// A calibration text that reads as no number: which field, and its text.
struct CalibrationTextError {
    CalibrationField field;
    std::string text;
    bool outOfRange = false; // written as a number, but beyond single precision
};

// Both texts by regionalFloat, slope first; the first that does not read is
// the error, with its text as typed.
std::variant<Calibration, CalibrationTextError>
parseCalibration(std::string_view slopeText, std::string_view interceptText, char decimalSeparator);

struct MeasurementResult {
    double limitColor = 0.0; // the packed limit grey, whatever the rule
    DarkTest test;           // the limit as the scan applied it
    DarkCounts counts;
    CalibratedArea pictureArea;
    CalibratedArea darkArea;
    std::string pictureAreaText; // as shown, with the given decimal separator
    std::string darkAreaText;
    std::string darkPixelsText;
};

// The whole calculation after the calibration was read: T from the limit
// text, its limit colour, the scan of `surface` (none when it is null: no
// picture loaded, both areas show the intercept and the count is 0), the
// areas and their texts.
MeasurementResult measureDarkArea(const PixelRows* surface, const Calibration& calibration,
                                  std::string_view limitText, char decimalSeparator,
                                  const ColumnProgress& progress = {});
// The same by any rule, the limit text read as limitTestFor reads it (a
// colour index's text that is not a limit in its range marks nothing: check
// it with limitTestFor first).
MeasurementResult measureDarkArea(const PixelRows* surface, const Calibration& calibration,
                                  std::string_view limitText, DarkRule rule, char decimalSeparator,
                                  const ColumnProgress& progress = {});

} // namespace measure
