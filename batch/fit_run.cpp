/*
 * Runs --fit. It reads the reference list and judges any --write-calib target before measuring. It
 * then measures every reference with no calibration, fits the line of known area against dark
 * pixel count, prints the fit as a table, CSV or JSON, and last writes the calibration file.
 * MeasuredReferences keeps compact data per reference and rebuilds a full row from the
 * ReferenceList it points to, so the list must outlive it. Both printers compute each reference's
 * fitted area again with fittedReference as they print. machineFit builds the same rows from a fit
 * already made.
 */
#include "fit_run.h"

#include "batch_run.h"
#include "csv_writer.h"
#include "json_writer.h"
#include "picture_measurement/output_target.h"
#include "picture_measurement/picture_measurement.h"
#include "reference_list.h"
#include "result_writer.h"

#include "calib/calibration_file.h"
#include "calib/calibration_line.h"
#include "measure/calibration_fit.h"
#include "platform/app_facts.h"

#include <QFile>
#include <QDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>

namespace batch {

using picture_measurement::AtomicFile;
using picture_measurement::MeasuringSettings;
using picture_measurement::OutputKind;
using picture_measurement::OutputVerdict;
using picture_measurement::PictureOutcome;
using picture_measurement::PictureRow;
using picture_measurement::RunFiles;
using picture_measurement::jsonString;
using picture_measurement::printablePath;
using picture_measurement::shortenedName;

namespace {

// The flush after each piece sends every line out as soon as it is made, before the next reference
// is worked on.
void print(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

QString versionText()
{
    const platform::AppFacts facts;
    // Joins the three numbers with dots: 2, 5 and 1 give "2.5.1".
    return QStringLiteral("%1.%2.%3").arg(facts.major).arg(facts.minor).arg(facts.revision);
}

// The shortest text that reads back as the same double, with `separator`.
QString shortestDouble(double value, char separator)
{
    // to_chars with no format gives the shortest text that reads back as the same double, always
    // with '.'. For example, 0.25 gives "0.25", and with ',' it becomes "0,25".
    std::array<char, 64> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    QString text = QString::fromLatin1(buffer.data(), written.ptr - buffer.data());
    if (separator != '.')
        text.replace(u'.', QLatin1Char(separator));
    return text;
}

// A reference's resolution for the table: "300", "300x600", "-" for none.
QString dpiText(double dpiX, double dpiY, char separator)
{
    // Written as !(x > 0), so NaN, zero and negatives all give "-".
    if (!(dpiX > 0) || !(dpiY > 0))
        return QStringLiteral("-");
    const auto one = [separator](double dpi) {
        // Rounded to two decimals, then trailing zeros and a bare point are dropped: 300.004 gives
        // "300.00" and then "300", and 72.5 gives "72.50" and then "72.5".
        QString text = QString::number(std::round(dpi * 100) / 100, 'f', 2);
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
        return text.replace(u'.', QLatin1Char(separator));
    };
    // Equal resolutions are printed once: 300 and 300 give "300", while 300 and 600 give
    // "300x600".
    return dpiX == dpiY ? one(dpiX) : one(dpiX) + u'x' + one(dpiY);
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
    double dpiX = 0; // the resolution the file gives; 0 when none
    double dpiY = 0;
};

// The references as measured, held compactly for a list of a million: the
// counts the fit takes, each file's digest as bytes and its resolution as an
// index into the few distinct ones; an entry is made whole when shown.
class MeasuredReferences {
public:
    // Only a reference to the list is kept; at() reads entries back from it, so the list must
    // outlive this object.
    explicit MeasuredReferences(const ReferenceList& list) : m_list(list)
    {
        m_counts.reserve(list.size());
        m_digests.reserve(list.size());
        m_resolutions.reserve(list.size());
    }

    void add(const ReferenceEntry& entry, const PictureRow& row)
    {
        // Entry k of m_counts pairs with entry k of the list only because runFit fits only when
        // every reference was added, in list order.
        m_counts.push_back({row.result.counts.dark, entry.area});
        // The hex digest is packed into 32 bytes, and a missing or short digest leaves zeros.
        // m_hasDigest tells a missing digest from one that really is zeros.
        const QByteArray digest = QByteArray::fromHex(row.sha256.toLatin1());
        std::array<std::uint8_t, 32> bytes{};
        std::copy_n(digest.constData(), std::min<qsizetype>(digest.size(), 32), bytes.begin());
        m_digests.push_back(bytes);
        m_hasDigest.push_back(!row.sha256.isEmpty());
        const std::pair<double, double> dpi{row.dpiX, row.dpiY};
        // A linear search of the distinct resolutions met so far. Each reference stores only a
        // 4-byte index: 1000 pictures at 300 dpi and one at 600 keep two pairs.
        auto known = std::find(m_dpis.begin(), m_dpis.end(), dpi);
        if (known == m_dpis.end())
            known = m_dpis.insert(m_dpis.end(), dpi);
        m_resolutions.push_back(std::uint32_t(known - m_dpis.begin()));
    }

    std::size_t size() const { return m_counts.size(); }
    const std::vector<measure::CalibrationReference>& counts() const { return m_counts; }

    MeasuredReference at(std::size_t k) const
    {
        // Rebuilt on each call, hex conversion included, so printTable, which walks the list
        // twice, pays for it twice.
        const ReferenceEntry entry = m_list.at(k);
        MeasuredReference reference;
        reference.entry = {entry.file, QString(), entry.area, entry.line};
        if (m_hasDigest[k])
            reference.sha256 = QString::fromLatin1(
                QByteArray(reinterpret_cast<const char*>(m_digests[k].data()), 32).toHex());
        reference.darkPixels = m_counts[k].darkPixels;
        reference.dpiX = m_dpis[m_resolutions[k]].first;
        reference.dpiY = m_dpis[m_resolutions[k]].second;
        return reference;
    }

private:
    const ReferenceList& m_list;
    std::vector<measure::CalibrationReference> m_counts;
    std::vector<std::array<std::uint8_t, 32>> m_digests;
    std::vector<bool> m_hasDigest;
    std::vector<std::uint32_t> m_resolutions;
    std::vector<std::pair<double, double>> m_dpis; // the distinct resolutions, in the order met
};

// One format's text of the fit, from the texts with the right separator.
struct FitTexts {
    QString slope;
    QString intercept;
    QString rSquared; // empty when not defined
};

// The slope and intercept come from shortestCalibrationText; R2 is the shortest round-trip text,
// left empty when the fit has none.
FitTexts textsOf(const measure::CalibrationFit& fit, char separator)
{
    return {QString::fromStdString(measure::shortestCalibrationText(fit.slope, separator)),
            QString::fromStdString(measure::shortestCalibrationText(fit.intercept, separator)),
            fit.rSquared ? shortestDouble(*fit.rSquared, separator) : QString()};
}

// The table, printed line by line as it is made.
void printTable(std::FILE* out, const measure::CalibrationFit& fit, const MeasuredReferences& references,
                const QString& limitText, char separator)
{
    const FitTexts texts = textsOf(fit, separator);
    QString head;
    head += QStringLiteral("slope (mm2 per pixel)  %1\n").arg(texts.slope);
    head += QStringLiteral("intercept (mm2)        %1\n").arg(texts.intercept);
    // Four decimals, as the window shows it; below three references a line
    // fits whatever was measured, so R2 says nothing.
    QString rSquared = QStringLiteral("\u2014 (not defined: all known areas are equal)");
    if (references.size() < 3) {
        rSquared = QStringLiteral("\u2014 (says nothing below three references)");
    } else if (fit.rSquared) {
        // From three references on, a defined R2 gets exactly four decimals: 0.98765 gives
        // "0.9877", or "0,9877" with a comma separator.
        std::array<char, 32> buffer{};
        const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), *fit.rSquared,
                                           std::chars_format::fixed, 4);
        rSquared = QString::fromLatin1(buffer.data(), written.ptr - buffer.data());
        rSquared.replace(u'.', QLatin1Char(separator));
    }
    head += QStringLiteral("R2                     %1\n").arg(rSquared);
    head += QStringLiteral("limit                  %1\n").arg(limitText);
    head += QStringLiteral("references             %1\n\n").arg(references.size());

    // The file column is as wide as its heading or the longest printable path. A negative width in
    // arg pads on the right, so paths are left-aligned while the numbers are right-aligned.
    int fileWidth = 4;
    for (std::size_t k = 0; k < references.size(); ++k)
        fileWidth = std::max<int>(fileWidth, printablePath(references.at(k).entry.file).size());
    head += QStringLiteral("%1  %2  %3  %4  %5  %6  %7\n")
                .arg(QStringLiteral("file"), -fileWidth)
                .arg(QStringLiteral("dark pixels"), 11)
                .arg(QStringLiteral("known mm2"), 10)
                .arg(QStringLiteral("fitted mm2"), 10)
                .arg(QStringLiteral("residual"), 9)
                .arg(QStringLiteral("dpi"), 7)
                .arg(QStringLiteral("sha256"));
    // The head goes out in one write; each row is then formatted and printed on its own, so the
    // whole table is never held as text.
    print(out, head);
    for (std::size_t k = 0; k < references.size(); ++k) {
        const MeasuredReference reference = references.at(k);
        // The fitted area and residual are made again from the fit and this row's count rather
        // than stored, keeping memory flat for long lists.
        const measure::FittedReference fitted = measure::fittedReference(fit, references.counts()[k], separator);
        print(out, QStringLiteral("%1  %2  %3  %4  %5  %6  %7\n")
                       .arg(printablePath(reference.entry.file), -fileWidth)
                       .arg(QString::number(reference.darkPixels), 11)
                       .arg(shortestDouble(reference.entry.area, separator), 10)
                       .arg(QString::fromStdString(fitted.fittedAreaText), 10)
                       .arg(twoDecimals(fitted.residual, false, separator), 9)
                       .arg(dpiText(reference.dpiX, reference.dpiY, separator), 7)
                       .arg(reference.sha256));
    }
}

// The columns of the csv and json rows: the reference, then the fit and the
// settings it came from, on every row, as measurement rows carry theirs.
std::vector<std::pair<QString, std::pair<QString, bool>>> rowFields(const MeasuredReference& reference,
                                                                     const measure::FittedReference& fitted,
                                                                     const FitTexts& texts, std::size_t count,
                                                                     const QString& limitText)
{
    // Each value is paired with whether it is a JSON number. The known and fitted areas always use
    // '.', and r_squared counts as a number only when it is defined.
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

// The csv or json rows, printed one by one as they are made.
void printMachineOutput(std::FILE* out, OutputFormat format, const measure::CalibrationFit& fit,
                        const MeasuredReferences& references, const QString& limitText)
{
    // Machine output always uses '.' as separator, whatever the locale the table would use.
    const FitTexts texts = textsOf(fit, '.');
    for (std::size_t k = 0; k < references.size(); ++k) {
        const auto fields = rowFields(references.at(k), measure::fittedReference(fit, references.counts()[k], '.'),
                                      texts, references.size(), limitText);
        QStringList names;
        QStringList values;
        // In JSON, number fields are written bare and the others quoted; an undefined R2 is the
        // only text field written as null.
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
            // The CSV header goes out only before the first row.
            if (k == 0)
                line += names.join(u',') + QStringLiteral("\r\n");
            line += values.join(u',') + QStringLiteral("\r\n");
        } else {
            // Each object starts its own line: the first opens the array, the others follow a
            // comma, and the bracket after the loop closes it. Two rows give
            // "[\n{...},\n{...}\n]".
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
    // The caller must have given --fit; fitReferences is dereferenced without a check.
    const QString listPath = *options.fitReferences;
    const auto list = readReferenceList(listPath);
    // A list that cannot be read is a usage error, and nothing is measured.
    if (const auto* problem = std::get_if<ReferenceListProblem>(&list)) {
        print(err, QStringLiteral("skotula-measure: %1\n").arg(problem->reason));
        return kUsageError;
    }
    const auto& references = std::get<ReferenceList>(list);

    // The calibration file may replace an earlier one, never the list, a
    // reference or anything else not asked for, and is judged before any
    // reference is measured.
    RunFiles files;
    // The list, each reference and standard output are registered before the check. The same
    // RunFiles is later handed to AtomicFile, so the write is held to the same rules.
    if (options.writeCalibration) {
        files.addInput(QFile::encodeName(listPath));
        for (std::size_t k = 0; k < references.size(); ++k)
            files.addInput(QFile::encodeName(references.at(k).path));
        files.addStandardOutput();
        const OutputVerdict verdict = checkOutputTarget(QStringLiteral("--write-calib"),
                                                        QFile::encodeName(*options.writeCalibration),
                                                        OutputKind::Calibration, options.overwrite, files);
        if (!verdict.ok()) {
            print(err, QStringLiteral("skotula-measure: %1\n").arg(verdict.reason));
            return kUsageError;
        }
    }

    // The calibration plays no part in the counts.
    const MeasuringSettings settings{measure::Calibration{}, options.limitText.toStdString()};
    MeasuredReferences measured(references);
    int failures = 0;
    // Every reference is tried even after a failure, so one run names every picture that cannot be
    // measured.
    for (std::size_t k = 0; k < references.size(); ++k) {
        const ReferenceEntry entry = references.at(k);
        const PictureOutcome outcome = measurePicture(QFile::encodeName(entry.path), settings);
        if (!outcome.ok()) {
            print(err, problemLine(entry.path, outcome.failure));
            ++failures;
            continue;
        }
        measured.add(entry, outcome.row);
    }
    // Any failure stops the run before the fit. MeasuredReferences pairs its k-th count with the
    // list's k-th entry, which holds only when nothing was skipped.
    if (failures > 0) {
        print(err, QStringLiteral("skotula-measure: %1: %2 of %3 references could not be measured; nothing fitted\n")
                       .arg(printablePath(shortenedName(listPath)))
                       .arg(failures)
                       .arg(references.size()));
        return kSomeFailed;
    }

    // Each reference's fitted area is made again as its row is printed.
    const auto outcome = measure::fitCalibration(measured.counts(), localeDecimalSeparator, false);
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

    // The table uses the locale's decimal separator; CSV and JSON use '.'.
    if (options.format == OutputFormat::Table)
        printTable(out, fit, measured, options.limitText, localeDecimalSeparator);
    else
        printMachineOutput(out, options.format, fit, measured, options.limitText);
    // ferror is checked once, after all printing, because print ignores fwrite's result. A failed
    // output still lets --write-calib be written, but the status becomes kSomeFailed.
    const bool outputFailed = std::ferror(out) != 0;
    if (outputFailed)
        print(err, QStringLiteral("skotula-measure: cannot write the results to standard output\n"));

    if (options.writeCalibration) {
        // As every output: its name resolved once, the file made beside it
        // and renamed over it in that folder, never through a link swapped
        // to an input meanwhile; a failure leaves the old file whole.
        AtomicFile file(*options.writeCalibration, &files, QStringLiteral("--write-calib"));
        // open() and commit() each return an empty text on success, else the reason; only a
        // successful commit puts the file in place.
        QString failure = file.open();
        if (failure.isEmpty()) {
            // The fit's own slope and intercept texts, turned into local 8-bit, form the calib.cfg
            // line.
            file.write(calib::formatCalibrationLine(QString::fromStdString(fit.slopeText).toLocal8Bit(),
                                                    QString::fromStdString(fit.interceptText).toLocal8Bit()));
            failure = file.commit();
        }
        if (!failure.isEmpty()) {
            print(err, QStringLiteral("skotula-measure: %1\n").arg(printablePath(failure)));
            return kSomeFailed;
        }
    }
    return outputFailed ? kSomeFailed : kAllMeasured;
}

// Builds the same fields as runFit's CSV and JSON rows, but from a fit already made. `outcomes`
// and fit.references must line up with `entries` index by index.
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
