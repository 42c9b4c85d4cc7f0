/*
 * Settles the calibration a run measures with. settleCalibration picks the slope and intercept
 * texts from the options, a named file, the program folder's calibration file or the built-in
 * default texts, in that order, and records that origin as the source. It then parses both texts
 * with the caller's decimal separator. Every failure becomes a single CalibrationProblem line that
 * names where the bad text came from.
 */
#include "calibration_settings.h"

#include "result_writer.h"

#include "calib/calibration_file.h"

#include <QLocale>

namespace batch {

using picture_measurement::printablePath;

namespace {

const QString kDefaultSlopeText = QStringLiteral("0,062166");
const QString kDefaultInterceptText = QStringLiteral("-2,045003");

struct CalibrationTexts {
    QString slope;
    QString intercept;
    QString source;
};

// With mustExist false, a missing file falls back to the default texts with source "defaults".
// With mustExist true, as for a named --calib, a missing file is a problem.
std::variant<CalibrationTexts, CalibrationProblem> textsFromFile(const QString& path, bool mustExist)
{
    const calib::CalibrationRead read = calib::readCalibration(path);
    if (read.fileMissing && !mustExist)
        return CalibrationTexts{kDefaultSlopeText, kDefaultInterceptText, QStringLiteral("defaults")};
    if (read.fileMissing)
        return CalibrationProblem{QStringLiteral("%1: no such calibration file").arg(printablePath(path))};
    // A failed read with no failure text means the reader did not find exactly two fields, so that
    // is the reason given.
    if (!read.ok()) {
        const QString reason = read.failure.isEmpty() ? QStringLiteral("it does not hold two fields") : read.failure;
        return CalibrationProblem{
            QStringLiteral("%1: cannot read the calibration: %2").arg(printablePath(path), reason)};
    }
    // The window reads such a file by its first two fields and says so; a
    // run nobody watches must not measure with a guess.
    if (!read.extraFieldsNotice.isEmpty()) {
        return CalibrationProblem{
            QStringLiteral("%1: holds %2 fields instead of the two this program writes (a number with a decimal "
                           "comma written without quotes splits in two); write it as \"slope\",\"intercept\"")
                .arg(printablePath(path))
                .arg(read.fieldCount)};
    }
    // The file's path becomes the source, so the rows name the file the numbers came from.
    return CalibrationTexts{read.fields.at(0), read.fields.at(1), path};
}

QString fieldName(measure::CalibrationField field)
{
    return field == measure::CalibrationField::Slope ? QStringLiteral("slope") : QStringLiteral("intercept");
}

} // namespace

char localeDecimalSeparator()
{
    return QLocale::system().decimalPoint() == QLatin1String(",") ? ',' : '.';
}

std::variant<CalibrationSettings, CalibrationProblem>
settleCalibration(const BatchOptions& options, const QString& applicationDirectory, char decimalSeparator)
{
    std::variant<CalibrationTexts, CalibrationProblem> found;
    // Both options are needed; giving only one of --slope and --intercept falls through to the
    // file lookups, as if neither were given.
    if (options.slopeText && options.interceptText)
        found = CalibrationTexts{*options.slopeText, *options.interceptText, QStringLiteral("options")};
    else if (options.calibrationFile)
        found = textsFromFile(*options.calibrationFile, true);
    else if (applicationDirectory.isEmpty() && !calib::calibrationFileIsFixed())
        found = CalibrationTexts{kDefaultSlopeText, kDefaultInterceptText, QStringLiteral("defaults")};
    else
        found = textsFromFile(calib::calibrationFilePath(applicationDirectory), false);
    if (const auto* problem = std::get_if<CalibrationProblem>(&found))
        return *problem;

    const auto& texts = std::get<CalibrationTexts>(found);
    const auto parsed = measure::parseCalibration(texts.slope.toStdString(), texts.intercept.toStdString(),
                                                  decimalSeparator);
    if (const auto* error = std::get_if<measure::CalibrationTextError>(&parsed)) {
        // Texts from the options are blamed on the option itself (for example "--slope");
        // otherwise the file path or "defaults" is named.
        const QString origin = texts.source == QLatin1String("options") ? QStringLiteral("--%1").arg(fieldName(error->field))
                                                                       : texts.source;
        const QString problem =
            error->outOfRange ? QStringLiteral("is out of range") : QStringLiteral("does not read as a number");
        return CalibrationProblem{QStringLiteral("%1: the %2 '%3' %4")
                                      .arg(printablePath(origin), fieldName(error->field),
                                           calib::printableText(QString::fromStdString(error->text)), problem)};
    }
    // The core refuses numbers beyond single precision, so both are finite.
    const auto calibration = std::get<measure::Calibration>(parsed);
    return CalibrationSettings{texts.slope, texts.intercept, texts.source, calibration};
}

} // namespace batch
