#pragma once

#include <QString>
#include <QStringList>

namespace calib {

// calib.cfg inside the application directory.
QString calibrationFilePath(const QString& applicationDirectory);

// What reading calib.cfg gave: the fields it found, in order (at most two:
// slope text, intercept text), and why it stopped short if it did.
struct CalibrationRead {
    QStringList fields;
    bool fileMissing = false; // no such file: the first run, not an error to report
    QString failure;          // empty when two fields were read
    bool ok() const { return failure.isEmpty() && fields.size() == 2; }
};

CalibrationRead readCalibration(const QString& path);

// Replaces the file atomically with the one line of the two texts. Returns an
// empty text on success, otherwise the reason; the old file then stays whole.
QString writeCalibration(const QString& path, const QString& slopeText, const QString& interceptText);

} // namespace calib
