#include "table_writer.h"

namespace batch {

namespace {

constexpr int kSizeWidth = 11;
constexpr int kAreaWidth = 18;
constexpr int kPixelsWidth = 12;

} // namespace

TableWriter::TableWriter(const RunDescription& run) : m_run(run) {}

QByteArray TableWriter::begin()
{
    // The packed rule over whole pictures goes without saying; anything else
    // is said above the columns, so the numbers are not taken for those.
    QString settings;
    if (!m_run.rule.isEmpty() && m_run.rule != QLatin1String("packed"))
        settings += QStringLiteral("Rule: %1\n").arg(m_run.rule);
    if (!m_run.region.isEmpty())
        settings += QStringLiteral("Region: %1 (left,top,width,height)\n").arg(m_run.region);
    return settings.toUtf8() + line(QStringLiteral("File"), QStringLiteral("Size"), QStringLiteral("Picture area mm2"),
                QStringLiteral("Dark area mm2"), QStringLiteral("Dark pixels"));
}

QByteArray TableWriter::row(const PictureRow& picture)
{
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
