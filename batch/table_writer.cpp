/*
 * Writes the table meant for people: a first line of how the run was measured, lines for any
 * further settings, a header, then one aligned line per measured picture. begin builds everything
 * above the columns from the RunDescription; row skips failed pictures and formats areas with the
 * locale's decimal separator; line pads each column and adds the object and lesion columns only
 * when the run carries them, so the header and every row have the same columns. end adds nothing.
 */
#include "table_writer.h"

#include "measure/object_csv.h"

namespace batch {

using picture_measurement::ObjectSummary;
using picture_measurement::PictureRow;
using picture_measurement::ScaleKind;
using picture_measurement::nameWithPage;
using picture_measurement::printablePath;
using picture_measurement::shortenedName;

namespace {

// Widths of the right-justified columns; rightJustified does not cut a longer value, which then
// shifts the columns after it.
constexpr int kSizeWidth = 11;
constexpr int kAreaWidth = 18;
constexpr int kPixelsWidth = 12;
constexpr int kObjectsWidth = 9;
constexpr int kSeverityWidth = 12;

} // namespace

QByteArray provenanceLine(const QString& limitText, const QString& slopeText, const QString& interceptText,
                          const QString& calibrationSource)
{
    QString source;
    // calibrationSource is "defaults", "options", or else the path of a calibration file, shown
    // shortened.
    if (calibrationSource == QLatin1String("defaults"))
        source = QStringLiteral("the defaults: no calibration was fitted");
    else if (calibrationSource == QLatin1String("options"))
        source = QStringLiteral("from --slope and --intercept");
    else
        source = QStringLiteral("from %1").arg(printablePath(shortenedName(calibrationSource)));
    return QStringLiteral("Limit %1; calibration: slope %2 mm2 per pixel, intercept %3 mm2 (%4)\n")
        .arg(limitText, printablePath(slopeText), printablePath(interceptText), source)
        .toUtf8();
}

TableWriter::TableWriter(const RunDescription& run) : m_run(run) {}

QByteArray TableWriter::begin()
{
    // The packed rule over whole pictures goes without saying; anything else
    // is said above the columns, so the numbers are not taken for those.
    QString settings;
    // Taught classes replace the rule line, since dark and lesion then mean classes; only the
    // hash's first 16 characters are shown, and an empty file name means the classes came from
    // --sample.
    if (m_run.classes)
        settings += QStringLiteral("Classes: %1 (sha256 %2): dark = a class not background (limit %3 of the class "
                                   "numbers), lesion = a symptom class\n")
                        .arg(m_run.classes->file.isEmpty() ? QStringLiteral("taught from --sample")
                                                           : printablePath(shortenedName(m_run.classes->file)),
                             m_run.classes->sha256.left(16), m_run.limitText);
    else if (!m_run.rule.isEmpty() && m_run.rule != QLatin1String("packed"))
        settings += QStringLiteral("Rule: %1\n").arg(m_run.rule);
    // The region stays in its own line because the areas below cover only it.
    if (!m_run.region.isEmpty())
        settings += QStringLiteral("Region: %1 (left,top,width,height)\n").arg(m_run.region);
    // Another scale than the calibration line replaces it in the first line.
    const QByteArray first =
        m_run.scale && *m_run.scale != ScaleKind::Calibration
            ? QStringLiteral("Limit %1; scale: %2\n").arg(m_run.limitText, m_run.scaleText).toUtf8()
            : provenanceLine(m_run.limitText, m_run.slopeText, m_run.interceptText, m_run.calibrationSource);
    // Under --scale calibration the provenance line stays first and the scale is told on a line of
    // its own.
    if (m_run.scale && *m_run.scale == ScaleKind::Calibration)
        settings += QStringLiteral("Scale: %1\n").arg(m_run.scaleText);
    // Skipped with classes, whose line already says what a lesion is.
    if (!m_run.lesionRule.isEmpty() && !m_run.classes)
        settings += QStringLiteral("Lesions: rule %1, limit %2; severity = lesion pixels / leaf pixels\n")
                        .arg(m_run.lesionRule, m_run.lesionLimitText);
    // The header goes through line() as well, so its widths and optional columns match the rows.
    return first + settings.toUtf8() + line(QStringLiteral("File"), QStringLiteral("Size"), QStringLiteral("Picture area mm2"),
                QStringLiteral("Dark area mm2"), QStringLiteral("Dark pixels"), QStringLiteral("Objects"),
                QStringLiteral("Lesion area mm2"), QStringLiteral("Severity %"));
}

QByteArray TableWriter::row(const PictureRow& picture)
{
    // A failure is told on standard error alone: the table is for people.
    if (!picture.failure.isEmpty())
        return {};
    const char separator = m_run.localeDecimalSeparator;
    // A picture without a scale (its reference missing) has no areas.
    const auto area = [&](const measure::CalibratedArea& value) {
        // A picture without areas gets empty cells, not zeros, while its size and pixel count
        // still show.
        return picture.hasAreas() ? QString::fromStdString(measure::formatArea(value, separator)) : QString();
    };
    // Without object data every count is zero, so the objects, lesion area and severity cells come
    // from zeros.
    const ObjectSummary objects = picture.objects.value_or(ObjectSummary{});
    // Severity in percent with two decimals, the locale's decimal separator.
    const QString severity =
        QString::fromStdString(measure::percentText(objects.lesionPixels, objects.pixels, 2, separator));
    const QString file = m_run.pages ? nameWithPage(picture.file, picture.page) : picture.file;
    // The size reads width x height, e.g. "6000x4000".
    return line(printablePath(file), QStringLiteral("%1x%2").arg(picture.width).arg(picture.height),
                area(picture.result.pictureArea), area(picture.result.darkArea),
                QString::fromStdString(measure::formatCount(picture.result.counts.dark)),
                QString::number(objects.objects), area(objects.lesionArea), severity);
}

QByteArray TableWriter::end() { return {}; }

QByteArray TableWriter::line(const QString& file, const QString& size, const QString& pictureArea,
                             const QString& darkArea, const QString& darkPixels, const QString& objects,
                             const QString& lesionArea, const QString& severity) const
{
    // At least 4 wide so the header's "File" fits; a name longer than the width is not cut.
    const int fileWidth = std::max<int>(m_run.fileColumnWidth, 4);
    // Only the file column is followed by two spaces; the other columns get their gaps from their
    // widths.
    return (file.leftJustified(fileWidth) + QLatin1String("  ") + size.rightJustified(kSizeWidth)
            + pictureArea.rightJustified(kAreaWidth) + darkArea.rightJustified(kAreaWidth)
            + darkPixels.rightJustified(kPixelsWidth)
            + (m_run.objects ? objects.rightJustified(kObjectsWidth) : QString())
            + (m_run.lesionRule.isEmpty()
                   ? QString()
                   : lesionArea.rightJustified(kAreaWidth) + severity.rightJustified(kSeverityWidth))
            + QLatin1Char('\n'))
        .toUtf8();
}

} // namespace batch
