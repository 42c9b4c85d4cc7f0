#pragma once

#include "batch_options.h"

#include "measure/measurement.h"

#include <QString>

#include <variant>

namespace batch {

// The calibration a run uses, with the texts it came from and where they came
// from, so that every machine-readable row can be reproduced.
struct CalibrationSettings {
    QString slopeText;
    QString interceptText;
    QString source; // the calibration file's path, "options" or "defaults"
    measure::Calibration calibration;
};

// Why no calibration could be settled on: one line for standard error.
struct CalibrationProblem {
    QString reason;
};

// The decimal separator the user's locale writes, as the desktop program
// reads calibration texts and shows areas: ',' or '.'.
char localeDecimalSeparator();

// From --slope/--intercept, else --calib FILE, else calib.cfg in
// `applicationDirectory`, else the desktop program's default texts (an empty
// `applicationDirectory`: no program folder to look in, as for the Python
// module, so the defaults unless the options name a calibration; a build
// with one fixed calibration file, as the Debian package is, reads that file
// all the same). A named or present file that cannot be read, and a text
// that is no number, are problems: measuring with a calibration the user did
// not mean is worse than not measuring.
std::variant<CalibrationSettings, CalibrationProblem>
settleCalibration(const BatchOptions& options, const QString& applicationDirectory, char decimalSeparator);

} // namespace batch
