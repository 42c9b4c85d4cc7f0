#pragma once

#include "batch_options.h"
#include "machine_fields.h"
#include "picture_measurement/picture_measurement.h"
#include "reference_list.h"

#include "measure/calibration_fit.h"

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

// A fit as the csv and json output of --fit gives it: the texts with '.'
// (R2 empty when not defined) and one row of fields per reference.
struct MachineFit {
    QString slope;
    QString intercept;
    QString rSquared;
    std::vector<std::vector<MachineField>> rows;
};

// `fit` of the references `entries`, measured as `outcomes` (all measured,
// in the same order), at `limitText`, as machineOutput writes it.
MachineFit machineFit(const measure::CalibrationFit& fit, const std::vector<ReferenceEntry>& entries,
                      const std::vector<picture_measurement::PictureOutcome>& outcomes, const QString& limitText);

} // namespace batch
