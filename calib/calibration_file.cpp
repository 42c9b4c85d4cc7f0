#include "calib/calibration_file.h"

#include "calib/calibration_line.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace calib {

namespace {

const QLatin1StringView kFileName("calib.cfg");

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

} // namespace

QString calibrationFilePath(const QString& applicationDirectory)
{
    const QString directory = QDir::fromNativeSeparators(applicationDirectory);
    if (directory.isEmpty())
        return kFileName;
    if (directory.endsWith(u'/'))
        return directory + kFileName;
    return directory + u'/' + kFileName;
}

CalibrationRead calibrationFromBytes(QByteArrayView head, bool fileIsLonger, const QString& path)
{
    CalibrationFields parsed = parseCalibrationFields(head);
    CalibrationRead result;
    const bool lastFieldCut = fileIsLonger && parsed.lastFieldRanToEnd;
    if (lastFieldCut)
        parsed.fields.removeLast();
    for (const QByteArray& field : std::as_const(parsed.fields))
        result.fields.append(QString::fromLocal8Bit(field));

    if (lastFieldCut) {
        result.failure = QStringLiteral("The calibration file \"%1\" is too large: its slope and intercept "
                                        "do not end within its first %2 KiB.")
                             .arg(shown(path))
                             .arg(kCalibrationReadLimit / 1024);
    } else if (result.fields.isEmpty()) {
        result.failure = QStringLiteral("The calibration file \"%1\" is empty; it should hold the slope and "
                                        "the intercept.")
                             .arg(shown(path));
    } else if (result.fields.size() < 2) {
        result.failure = QStringLiteral("The calibration file \"%1\" holds only one value; it should hold "
                                        "the slope and the intercept.")
                             .arg(shown(path));
    }
    return result;
}

CalibrationRead readCalibration(const QString& path)
{
    CalibrationRead result;
    const QFileInfo info(path);
    if (!info.exists()) {
        result.fileMissing = true;
        result.failure = QStringLiteral("There is no calibration file \"%1\".").arg(shown(path));
        return result;
    }
    // Opening a named pipe for reading waits for a writer, and a directory or
    // device holds no calibration, so only a regular file is opened.
    if (!info.isFile()) {
        result.failure = QStringLiteral("The calibration file \"%1\" is not a regular file.").arg(shown(path));
        return result;
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.failure = QStringLiteral("The calibration file \"%1\" could not be opened: %2.")
                             .arg(shown(path), file.errorString());
        return result;
    }
    // One byte over the limit tells a file that ends exactly at it from a
    // longer one.
    QByteArray head = file.read(kCalibrationReadLimit + 1);
    if (head.isNull() && file.error() != QFileDevice::NoError) {
        result.failure = QStringLiteral("The calibration file \"%1\" could not be read: %2.")
                             .arg(shown(path), file.errorString());
        return result;
    }
    const bool fileIsLonger = head.size() > kCalibrationReadLimit;
    if (fileIsLonger)
        head.truncate(kCalibrationReadLimit);
    return calibrationFromBytes(head, fileIsLonger, path);
}

QString writeCalibration(const QString& path, const QString& slopeText, const QString& interceptText)
{
    const QByteArray line = formatCalibrationLine(slopeText.toLocal8Bit(), interceptText.toLocal8Bit());

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return QStringLiteral("The calibration could not be saved: \"%1\" could not be created "
                              "in its folder: %2.")
            .arg(shown(path), file.errorString());
    }
    // QSaveFile::commit() renames the new file over the old one even when
    // flushing its buffer wrote only part of the line (QTBUG-75077; a full
    // disk does that), so the flush is made and checked here first.
    if (file.write(line) != line.size() || !file.flush()) {
        const QString reason = file.error() != QFileDevice::NoError
                                   ? file.errorString()
                                   : QStringLiteral("only part of it could be written; the disk may be full");
        file.cancelWriting();
        return QStringLiteral("The calibration could not be saved to \"%1\": %2.").arg(shown(path), reason);
    }
    if (!file.commit()) {
        return QStringLiteral("The calibration could not be saved to \"%1\": %2.")
            .arg(shown(path), file.errorString());
    }
    return QString();
}

} // namespace calib
