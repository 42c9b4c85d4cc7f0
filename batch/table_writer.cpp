#include "table_writer.h"

namespace batch {

namespace {

constexpr int kSizeWidth = 11;
constexpr int kAreaWidth = 18;
constexpr int kPixelsWidth = 12;

} // namespace

QByteArray provenanceLine(const QString& limitText, const QString& slopeText, const QString& interceptText,
                          const QString& calibrationSource)
{
    QString source;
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
    return provenanceLine(m_run.limitText, m_run.slopeText, m_run.interceptText, m_run.calibrationSource) + line(QStringLiteral("File"), QStringLiteral("Size"), QStringLiteral("Picture area mm2"),
                QStringLiteral("Dark area mm2"), QStringLiteral("Dark pixels"));
}

QByteArray TableWriter::row(const PictureRow& picture)
{
    // A failure is told on standard error alone: the table is for people.
    if (!picture.failure.isEmpty())
        return {};
    const char separator = m_run.localeDecimalSeparator;
    return line(printablePath(picture.file), QStringLiteral("%1x%2").arg(picture.width).arg(picture.height),
                QString::fromStdString(measure::formatArea(picture.result.pictureArea, separator)),
                QString::fromStdString(measure::formatArea(picture.result.darkArea, separator)),
                QString::fromStdString(measure::formatCount(picture.result.counts.dark)));
}

QByteArray TableWriter::end() { return {}; }

QByteArray TableWriter::line(const QString& file, const QString& size, const QString& pictureArea,
                             const QString& darkArea, const QString& darkPixels) const
{
    const int fileWidth = std::max<int>(m_run.fileColumnWidth, 4);
    return (file.leftJustified(fileWidth) + QLatin1String("  ") + size.rightJustified(kSizeWidth)
            + pictureArea.rightJustified(kAreaWidth) + darkArea.rightJustified(kAreaWidth)
            + darkPixels.rightJustified(kPixelsWidth) + QLatin1Char('\n'))
        .toUtf8();
}

} // namespace batch
