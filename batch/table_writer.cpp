#include "table_writer.h"

namespace batch {

namespace {

constexpr int kSizeWidth = 11;
constexpr int kAreaWidth = 18;
constexpr int kPixelsWidth = 12;
constexpr int kObjectsWidth = 9;

} // namespace

TableWriter::TableWriter(const RunDescription& run) : m_run(run) {}

QByteArray TableWriter::begin()
{
    return line(QStringLiteral("File"), QStringLiteral("Size"), QStringLiteral("Picture area mm2"),
                QStringLiteral("Dark area mm2"), QStringLiteral("Dark pixels"), QStringLiteral("Objects"));
}

QByteArray TableWriter::row(const PictureRow& picture)
{
    const char separator = m_run.localeDecimalSeparator;
    return line(printablePath(picture.file), QStringLiteral("%1x%2").arg(picture.width).arg(picture.height),
                QString::fromStdString(measure::formatArea(picture.result.pictureArea, separator)),
                QString::fromStdString(measure::formatArea(picture.result.darkArea, separator)),
                QString::fromStdString(measure::formatCount(picture.result.counts.dark)),
                QString::number(picture.objects ? picture.objects->objects : 0));
}

QByteArray TableWriter::end() { return {}; }

QByteArray TableWriter::line(const QString& file, const QString& size, const QString& pictureArea,
                             const QString& darkArea, const QString& darkPixels, const QString& objects) const
{
    const int fileWidth = std::max<int>(m_run.fileColumnWidth, 4);
    return (file.leftJustified(fileWidth) + QLatin1String("  ") + size.rightJustified(kSizeWidth)
            + pictureArea.rightJustified(kAreaWidth) + darkArea.rightJustified(kAreaWidth)
            + darkPixels.rightJustified(kPixelsWidth)
            + (m_run.objects ? objects.rightJustified(kObjectsWidth) : QString()) + QLatin1Char('\n'))
        .toUtf8();
}

} // namespace batch
