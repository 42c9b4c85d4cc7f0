#pragma once

#include "measure/measurement.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <variant>

namespace batch {

class MemoryBudget;
class MemoryReservation;

// What every picture of a run is measured with.
struct MeasuringSettings {
    measure::Calibration calibration;
    std::string limitText;
    // Shared by the parallel jobs for the memory a picture needs whole; none:
    // no limit beyond what the machine gives.
    MemoryBudget* memoryBudget = nullptr;
};

// One measured picture: enough to write any output row.
struct PictureRow {
    QString file; // as displayName shows it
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
// `path` is the name's bytes as the system gave them.
PictureOutcome measurePicture(const QByteArray& path, const MeasuringSettings& settings, const QString& markedTarget);

// Takes `bytes` of the run's memory budget for as long as the result lives,
// waiting while the other jobs hold too much; the reason, for the user, when
// the picture alone needs more than the budget. For decoding a picture whole.
std::variant<MemoryReservation, QString> reserveWholePicture(const MeasuringSettings& settings, std::uint64_t bytes);

} // namespace batch
