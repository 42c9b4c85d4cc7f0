#pragma once

#include "batch_options.h"
#include "machine_fields.h"
#include "reference_list.h"

#include "measure/calibration_fit.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace batch {

// skotula-measure --fit LIST: measures each reference picture of the list at
// the limit, fits the calibration line to their known areas, prints the fit
// and one row per reference to `out` in the chosen format, and with
// --write-calib writes the two texts in the calib.cfg format, through the
// window's writer. Returns kAllMeasured when fitted (and written); kSomeFailed
// when a reference could not be measured or the results or calibration file
// could not be written; kUsageError for a list that cannot be read or a
// refused fit. Nothing is written to --write-calib unless fitted. Every
// failure names its file and reason on `err`.
int runFit(const BatchOptions& options, char localeDecimalSeparator, std::FILE* out, std::FILE* err);

// A reference as measured, with what the output rows need.
struct MeasuredReference {
    ReferenceEntry entry;
    QString sha256;
    std::uint64_t darkPixels = 0;
};

// The texts of a fit with the given decimal separator.
struct FitTexts {
    QString slope;
    QString intercept;
    QString rSquared; // empty when not defined
};
FitTexts fitTexts(const measure::CalibrationFit& fit, char separator);

// The columns of the csv and json rows of a fit: the reference, then the fit
// and the settings it came from, on every row, as measurement rows carry
// theirs; `texts` with '.', `count` the number of references. An undefined
// R2 is a number field with an empty text (null in json).
std::vector<MachineField> fitRowFields(const MeasuredReference& reference, const measure::FittedReference& fitted,
                                       const FitTexts& texts, std::size_t count, const QString& limitText);

} // namespace batch
