#include "fit_run.h"

#include "batch_run.h"
#include "csv_writer.h"
#include "json_writer.h"
#include "picture_measurement.h"
#include "reference_list.h"
#include "result_writer.h"

#include "calib/calibration_file.h"
#include "measure/calibration_fit.h"
#include "platform/app_facts.h"

#include <QFile>
#include <QDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>

namespace batch {

namespace {

void print(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

QString versionText()
{
    const platform::AppFacts facts;
    return QStringLiteral("%1.%2.%3").arg(facts.major).arg(facts.minor).arg(facts.revision);
}

// The shortest text that reads back as the same double, with `separator`.
QString shortestDouble(double value, char separator)
{
    std::array<char, 64> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    QString text = QString::fromLatin1(buffer.data(), written.ptr - buffer.data());
    if (separator != '.')
        text.replace(u'.', QLatin1Char(separator));
    return text;
}

QString twoDecimals(double value, bool singlePrecision, char separator)
{
    return QString::fromStdString(measure::formatArea({value, singlePrecision}, separator));
}

// A reference as measured, with what the output rows need: small, as a list
// may hold a million references. Its file and area are the list's.
struct MeasuredReference {
    std::array<std::uint8_t, 32> sha256{};
    std::uint64_t darkPixels = 0;
    float dpiX = 0;
    float dpiY = 0;
};

QString hexOf(const std::array<std::uint8_t, 32>& digest)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest.data()), digest.size()).toHex());
}

QString dpiText(float dpiX, float dpiY, char separator)
{
    if (!(dpiX > 0) || !(dpiY > 0))
        return QStringLiteral("-");
    const auto one = [separator](float dpi) {
        QString text = QString::number(std::round(double(dpi) * 100) / 100, 'f', 2);
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
        return text.replace(u'.', QLatin1Char(separator));
    };
    return dpiX == dpiY ? one(dpiX) : one(dpiX) + u'x' + one(dpiY);
}

// One format's text of the fit, from the texts with the right separator.
struct FitTexts {
    QString slope;
    QString intercept;
    QString rSquared; // empty when not defined
};

FitTexts textsOf(const measure::CalibrationFit& fit, char separator)
{
    return {QString::fromStdString(measure::shortestCalibrationText(fit.slope, separator)),
            QString::fromStdString(measure::shortestCalibrationText(fit.intercept, separator)),
            fit.rSquared ? shortestDouble(*fit.rSquared, separator) : QString()};
}

// The table, printed line by line as it is made.
void printTable(std::FILE* out, const measure::CalibrationFit& fit, const ReferenceList& list,
                const std::vector<MeasuredReference>& references, const QString& limitText, char separator)
{
    const FitTexts texts = textsOf(fit, separator);
    QString head;
    head += QStringLiteral("slope (mm2 per pixel)  %1\n").arg(texts.slope);
    head += QStringLiteral("intercept (mm2)        %1\n").arg(texts.intercept);
    head += QStringLiteral("R2                     %1\n")
                .arg(texts.rSquared.isEmpty() ? QStringLiteral("not defined") : texts.rSquared);
    head += QStringLiteral("limit                  %1\n").arg(limitText);
    head += QStringLiteral("references             %1\n\n").arg(references.size());

    int fileWidth = 4;
    for (std::size_t k = 0; k < list.size(); ++k)
        fileWidth = std::max<int>(fileWidth, printablePath(list.at(k).file).size());
    head += QStringLiteral("%1  %2  %3  %4  %5  %6  %7\n")
                .arg(QStringLiteral("file"), -fileWidth)
                .arg(QStringLiteral("dark pixels"), 11)
                .arg(QStringLiteral("known mm2"), 10)
                .arg(QStringLiteral("fitted mm2"), 10)
                .arg(QStringLiteral("residual"), 9)
                .arg(QStringLiteral("dpi"), 7)
                .arg(QStringLiteral("sha256"));
    print(out, head);
    for (std::size_t k = 0; k < references.size(); ++k) {
        const ReferenceEntry entry = list.at(k);
        const MeasuredReference& reference = references[k];
        const measure::FittedReference& fitted = fit.references[k];
        print(out, QStringLiteral("%1  %2  %3  %4  %5  %6  %7\n")
                       .arg(printablePath(entry.file), -fileWidth)
                       .arg(QString::number(reference.darkPixels), 11)
                       .arg(shortestDouble(entry.area, separator), 10)
                       .arg(QString::fromStdString(fitted.fittedAreaText), 10)
                       .arg(twoDecimals(fitted.residual, false, separator), 9)
                       .arg(dpiText(reference.dpiX, reference.dpiY, separator), 7)
                       .arg(hexOf(reference.sha256)));
    }
}

// The columns of the csv and json rows: the reference, then the fit and the
// settings it came from, on every row, as measurement rows carry theirs.
std::vector<std::pair<QString, std::pair<QString, bool>>> rowFields(const ReferenceEntry& entry,
                                                                     const MeasuredReference& reference,
                                                                     const measure::FittedReference& fitted,
                                                                     const FitTexts& texts, std::size_t count,
                                                                     const QString& limitText)
{
    return {
        {QStringLiteral("file"), {entry.file, false}},
        {QStringLiteral("sha256"), {hexOf(reference.sha256), false}},
        {QStringLiteral("dark_pixels"), {QString::number(reference.darkPixels), true}},
        {QStringLiteral("known_area_mm2"), {shortestDouble(entry.area, '.'), true}},
        {QStringLiteral("fitted_area_mm2"),
         {QString::fromStdString(measure::formatArea(fitted.fittedArea, '.')), true}},
        {QStringLiteral("residual_mm2"), {twoDecimals(fitted.residual, false, '.'), true}},
        {QStringLiteral("limit"), {limitText, false}},
        {QStringLiteral("slope"), {texts.slope, false}},
        {QStringLiteral("intercept"), {texts.intercept, false}},
        {QStringLiteral("r_squared"), {texts.rSquared, !texts.rSquared.isEmpty()}},
        {QStringLiteral("references"), {QString::number(count), true}},
        {QStringLiteral("version"), {versionText(), false}},
    };
}

// The csv or json rows, printed one by one as they are made.
void printMachineOutput(std::FILE* out, OutputFormat format, const measure::CalibrationFit& fit,
                        const ReferenceList& list, const std::vector<MeasuredReference>& references,
                        const QString& limitText)
{
    const FitTexts texts = textsOf(fit, '.');
    for (std::size_t k = 0; k < references.size(); ++k) {
        const auto fields =
            rowFields(list.at(k), references[k], fit.references[k], texts, references.size(), limitText);
        QStringList names;
        QStringList values;
        for (const auto& [name, value] : fields) {
            names << name;
            if (format == OutputFormat::Csv)
                values << csvField(value.first);
            else if (value.second)
                values << jsonString(name) + QStringLiteral(": ") + value.first;
            else if (name == QLatin1String("r_squared"))
                values << jsonString(name) + QStringLiteral(": null");
            else
                values << jsonString(name) + QStringLiteral(": ") + jsonString(value.first);
        }
        QString line;
        if (format == OutputFormat::Csv) {
            if (k == 0)
                line += names.join(u',') + QStringLiteral("\r\n");
            line += values.join(u',') + QStringLiteral("\r\n");
        } else {
            line += (k == 0 ? QStringLiteral("[\n{") : QStringLiteral(",\n{")) + values.join(QStringLiteral(", "))
                    + u'}';
        }
        print(out, line);
    }
    if (format == OutputFormat::Json)
        print(out, QStringLiteral("\n]\n"));
}

} // namespace

int runFit(const BatchOptions& options, char localeDecimalSeparator, std::FILE* out, std::FILE* err)
{
    const QString listPath = *options.fitReferences;
    const auto list = readReferenceList(listPath);
    if (const auto* problem = std::get_if<ReferenceListProblem>(&list)) {
        print(err, QStringLiteral("skotula-measure: %1\n").arg(problem->reason));
        return kUsageError;
    }
    const auto& references = std::get<ReferenceList>(list);

    // The calibration plays no part in the counts.
    const MeasuringSettings settings{measure::Calibration{}, options.limitText.toStdString()};
    std::vector<MeasuredReference> measured;
    measured.reserve(references.size());
    int failures = 0;
    for (std::size_t k = 0; k < references.size(); ++k) {
        const ReferenceEntry entry = references.at(k);
        const PictureOutcome outcome = measurePicture(QFile::encodeName(entry.path), settings);
        if (!outcome.ok()) {
            print(err, problemLine(entry.path, outcome.failure));
            ++failures;
            continue;
        }
        MeasuredReference reference;
        const QByteArray digest = QByteArray::fromHex(outcome.row.sha256.toLatin1());
        std::copy_n(digest.constData(), std::min<qsizetype>(digest.size(), 32), reference.sha256.begin());
        reference.darkPixels = outcome.row.result.counts.dark;
        reference.dpiX = float(outcome.row.dpiX);
        reference.dpiY = float(outcome.row.dpiY);
        measured.push_back(reference);
    }
    if (failures > 0) {
        print(err, QStringLiteral("skotula-measure: %1: %2 of %3 references could not be measured; nothing fitted\n")
                       .arg(printablePath(shortenedName(listPath)))
                       .arg(failures)
                       .arg(references.size()));
        return kSomeFailed;
    }

    std::vector<measure::CalibrationReference> fitted;
    fitted.reserve(measured.size());
    for (std::size_t k = 0; k < measured.size(); ++k)
        fitted.push_back({measured[k].darkPixels, references.at(k).area});
    const auto outcome = measure::fitCalibration(fitted, localeDecimalSeparator);
    std::vector<measure::CalibrationReference>().swap(fitted);
    if (const auto* refusal = std::get_if<measure::FitRefusal>(&outcome)) {
        const bool aboutOne = refusal->cause == measure::FitRefusalCause::NoDarkPixels
                              || refusal->cause == measure::FitRefusalCause::AreaNotPositive;
        const QString where = aboutOne ? QStringLiteral("%1 (line %2)")
                                             .arg(references.at(refusal->reference).path)
                                             .arg(references.at(refusal->reference).line)
                                       : listPath;
        print(err, problemLine(where, QStringLiteral("cannot fit: %1").arg(QString::fromStdString(refusal->reason))));
        return kUsageError;
    }
    const auto& fit = std::get<measure::CalibrationFit>(outcome);

    if (options.format == OutputFormat::Table)
        printTable(out, fit, references, measured, options.limitText, localeDecimalSeparator);
    else
        printMachineOutput(out, options.format, fit, references, measured, options.limitText);
    const bool outputFailed = std::ferror(out) != 0;
    if (outputFailed)
        print(err, QStringLiteral("skotula-measure: cannot write the results to standard output\n"));

    if (options.writeCalibration) {
        const QString failure = calib::writeCalibration(*options.writeCalibration,
                                                        QString::fromStdString(fit.slopeText),
                                                        QString::fromStdString(fit.interceptText));
        if (!failure.isEmpty()) {
            print(err, QStringLiteral("skotula-measure: %1\n").arg(printablePath(failure)));
            return kSomeFailed;
        }
    }
    return outputFailed ? kSomeFailed : kAllMeasured;
}

} // namespace batch
