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

#include <array>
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

// A reference as measured, with what the output rows need.
struct MeasuredReference {
    ReferenceEntry entry;
    QString sha256;
    std::uint64_t darkPixels = 0;
};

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

QString tableOutput(const measure::CalibrationFit& fit, const std::vector<MeasuredReference>& references,
                    char separator)
{
    const FitTexts texts = textsOf(fit, separator);
    QString out;
    out += QStringLiteral("slope (mm2 per pixel)  %1\n").arg(texts.slope);
    out += QStringLiteral("intercept (mm2)        %1\n").arg(texts.intercept);
    out += QStringLiteral("R2                     %1\n")
               .arg(texts.rSquared.isEmpty() ? QStringLiteral("not defined") : texts.rSquared);
    out += QStringLiteral("references             %1\n\n").arg(references.size());

    int fileWidth = 4;
    for (const MeasuredReference& reference : references)
        fileWidth = std::max<int>(fileWidth, printablePath(reference.entry.file).size());
    out += QStringLiteral("%1  %2  %3  %4  %5  %6\n")
               .arg(QStringLiteral("file"), -fileWidth)
               .arg(QStringLiteral("dark pixels"), 11)
               .arg(QStringLiteral("known mm2"), 10)
               .arg(QStringLiteral("fitted mm2"), 10)
               .arg(QStringLiteral("residual"), 9)
               .arg(QStringLiteral("sha256"));
    for (std::size_t k = 0; k < references.size(); ++k) {
        const MeasuredReference& reference = references[k];
        const measure::FittedReference& fitted = fit.references[k];
        out += QStringLiteral("%1  %2  %3  %4  %5  %6\n")
                   .arg(printablePath(reference.entry.file), -fileWidth)
                   .arg(QString::number(reference.darkPixels), 11)
                   .arg(shortestDouble(reference.entry.area, separator), 10)
                   .arg(QString::fromStdString(fitted.fittedAreaText), 10)
                   .arg(twoDecimals(fitted.residual, false, separator), 9)
                   .arg(reference.sha256);
    }
    return out;
}

// The columns of the csv and json rows: the reference, then the fit and the
// settings it came from, on every row, as measurement rows carry theirs.
std::vector<std::pair<QString, std::pair<QString, bool>>> rowFields(const MeasuredReference& reference,
                                                                     const measure::FittedReference& fitted,
                                                                     const FitTexts& texts, std::size_t count,
                                                                     const QString& limitText)
{
    return {
        {QStringLiteral("file"), {reference.entry.file, false}},
        {QStringLiteral("sha256"), {reference.sha256, false}},
        {QStringLiteral("dark_pixels"), {QString::number(reference.darkPixels), true}},
        {QStringLiteral("known_area_mm2"), {shortestDouble(reference.entry.area, '.'), true}},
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

QString machineOutput(OutputFormat format, const measure::CalibrationFit& fit,
                      const std::vector<MeasuredReference>& references, const QString& limitText)
{
    const FitTexts texts = textsOf(fit, '.');
    QString out;
    for (std::size_t k = 0; k < references.size(); ++k) {
        const auto fields = rowFields(references[k], fit.references[k], texts, references.size(), limitText);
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
        if (format == OutputFormat::Csv) {
            if (k == 0)
                out += names.join(u',') + QStringLiteral("\r\n");
            out += values.join(u',') + QStringLiteral("\r\n");
        } else {
            out += (k == 0 ? QStringLiteral("[\n{") : QStringLiteral(",\n{")) + values.join(QStringLiteral(", "))
                   + u'}';
        }
    }
    if (format == OutputFormat::Json)
        out += QStringLiteral("\n]\n");
    return out;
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
    const auto& entries = std::get<std::vector<ReferenceEntry>>(list);

    // The calibration plays no part in the counts.
    const MeasuringSettings settings{measure::Calibration{}, options.limitText.toStdString()};
    std::vector<MeasuredReference> measured;
    int failures = 0;
    for (const ReferenceEntry& entry : entries) {
        const PictureOutcome outcome = measurePicture(QFile::encodeName(entry.path), settings, QString());
        if (!outcome.ok()) {
            print(err, problemLine(entry.path, outcome.failure));
            ++failures;
            continue;
        }
        measured.push_back({entry, outcome.row.sha256, outcome.row.result.counts.dark});
    }
    if (failures > 0) {
        print(err, QStringLiteral("skotula-measure: %1: %2 of %3 references could not be measured; nothing fitted\n")
                       .arg(printablePath(listPath))
                       .arg(failures)
                       .arg(entries.size()));
        return kSomeFailed;
    }

    std::vector<measure::CalibrationReference> references;
    for (const MeasuredReference& reference : measured)
        references.push_back({reference.darkPixels, reference.entry.area});
    const auto outcome = measure::fitCalibration(references, localeDecimalSeparator);
    if (const auto* refusal = std::get_if<measure::FitRefusal>(&outcome)) {
        const bool aboutOne = refusal->cause == measure::FitRefusalCause::NoDarkPixels
                              || refusal->cause == measure::FitRefusalCause::AreaNotPositive;
        const QString where = aboutOne ? QStringLiteral("%1 (line %2)")
                                             .arg(measured[refusal->reference].entry.path)
                                             .arg(measured[refusal->reference].entry.line)
                                       : listPath;
        print(err, problemLine(where, QStringLiteral("cannot fit: %1").arg(QString::fromStdString(refusal->reason))));
        return kUsageError;
    }
    const auto& fit = std::get<measure::CalibrationFit>(outcome);

    if (options.format == OutputFormat::Table)
        print(out, tableOutput(fit, measured, localeDecimalSeparator));
    else
        print(out, machineOutput(options.format, fit, measured, options.limitText));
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

MachineFit machineFit(const measure::CalibrationFit& fit, const std::vector<ReferenceEntry>& entries,
                      const std::vector<PictureOutcome>& outcomes, const QString& limitText)
{
    const FitTexts texts = textsOf(fit, '.');
    MachineFit machine{texts.slope, texts.intercept, texts.rSquared, {}};
    for (std::size_t k = 0; k < entries.size(); ++k) {
        MeasuredReference reference;
        reference.entry = entries[k];
        reference.sha256 = outcomes[k].row.sha256;
        reference.darkPixels = outcomes[k].row.result.counts.dark;
        std::vector<MachineField> fields;
        for (const auto& [name, value] : rowFields(reference, fit.references[k], texts, entries.size(), limitText)) {
            // An undefined R2 is a number all the same: null in json.
            fields.push_back({name, value.first, value.second || name == QLatin1String("r_squared")});
        }
        machine.rows.push_back(std::move(fields));
    }
    return machine;
}

} // namespace batch
