#pragma once

#include "calibrated_area.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace measure {

// One reference picture: its dark pixels at the user's limit and the area it
// is known to have, in mm2.
struct CalibrationReference {
    std::uint64_t darkPixels = 0;
    double knownArea = 0.0;
};

// A reference as the fitted calibration measures it.
struct FittedReference {
    CalibratedArea fittedArea;  // slope * pixels + intercept, as the measurement computes it
    std::string fittedAreaText; // as the measurement shows it
    double residual = 0.0;      // known area - fitted area, mm2
};

// The line area = slope * dark pixels + intercept fitted to the references.
struct CalibrationFit {
    float slope = 0.0f;     // mm2 per pixel
    float intercept = 0.0f; // mm2
    // With the given decimal separator, the shortest texts that read back as
    // exactly `slope` and `intercept`: measuring with them gives the fitted
    // areas below, to the last bit.
    std::string slopeText;
    std::string interceptText;
    // 1 - (sum of squared residuals) / (sum of squared deviations of the known
    // areas from their mean), on the fitted areas as measured. Nothing when it
    // is not defined: a single reference, or all known areas equal.
    std::optional<double> rSquared;
    std::vector<FittedReference> references; // in the order given
};

enum class FitRefusalCause {
    NoReference,
    NoDarkPixels,        // `reference` has a count of 0
    AreaNotPositive,     // `reference` has a known area <= 0, infinite or NaN
    SameCount,           // two or more references, every count the same
    BeyondSinglePrecision,
};

struct FitRefusal {
    FitRefusalCause cause;
    std::size_t reference = 0; // index of the reference at fault, where there is one
    std::string reason;        // one sentence for the user, naming the cause
};

// Least squares in double precision; with one reference the line runs through
// the origin (intercept 0). The slope and intercept are then rounded to single
// precision, the precision calib.cfg's texts are read in, and the references
// are measured with those. Refused, with the cause, when there is no
// reference, a count is 0, a known area is not a positive number, two or more
// references all have the same count, or the slope or intercept does not fit
// in single precision. References are numbered from 1 in the reasons.
// With `keepReferences` false, CalibrationFit::references stays empty: a
// caller with a million references asks fittedReference() for each when it
// shows it, instead of holding them all.
std::variant<CalibrationFit, FitRefusal> fitCalibration(std::span<const CalibrationReference> references,
                                                        char decimalSeparator, bool keepReferences = true);

// One reference as `fit` measures it: the same values fitCalibration keeps.
FittedReference fittedReference(const CalibrationFit& fit, const CalibrationReference& reference,
                                char decimalSeparator);

// A known area as typed: [sign] digits [separator digits] [e [sign] digits]
// with the given separator, spaces and tabs around it ignored. Nothing for
// any other text, or a number beyond double precision. Whether the area is
// positive is for fitCalibration to judge.
std::optional<double> readKnownArea(std::string_view text, char decimalSeparator);

// The shortest decimal text, in fixed notation with `decimalSeparator`, that
// reads back as exactly `value` ("0,062166", "-2", "0,5").
std::string shortestCalibrationText(float value, char decimalSeparator);

} // namespace measure
