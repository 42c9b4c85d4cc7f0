#pragma once

#include "measure/measurement.h"

#include <QString>

#include <string>

namespace batch {

// What every picture of a run is measured with.
struct MeasuringSettings {
    measure::Calibration calibration;
    std::string limitText;
};

// One measured picture: enough to write any output row.
struct PictureRow {
    QString file;
    QString sha256; // lower-case hex of the file's bytes
    int width = 0;
    int height = 0;
    measure::MeasurementResult result;
};

struct PictureOutcome {
    PictureRow row;
    QString failure; // empty when measured
    bool ok() const { return failure.isEmpty(); }
};

// Hashes, decodes and measures one picture exactly as the desktop program
// decodes and measures it. With a non-empty `markedTarget`, the picture with
// its dark pixels green is written there too (a failure to write fails the
// picture). Holds one decoded picture while it runs and none after; safe to
// call from several threads at once.
PictureOutcome measurePicture(const QString& path, const MeasuringSettings& settings, const QString& markedTarget);

} // namespace batch
