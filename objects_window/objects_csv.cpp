#include "objects_csv.h"

#include "measure/calibrated_area.h"

#include <QStringList>

#include <algorithm>

namespace objects_window {

namespace {

QString csvField(const QString& text)
{
    static const QString needsQuotes = QStringLiteral(",\"\r\n");
    const bool quote = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return needsQuotes.contains(c); });
    if (!quote)
        return text;
    QString doubled = text;
    doubled.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

} // namespace

std::string objectAreaText(float slope, std::uint64_t pixels, char decimalSeparator)
{
    return measure::formatArea(measure::calibratedArea(slope, 0.0f, pixels), decimalSeparator);
}

QByteArray objectsCsv(const QString& file, const FoundObjects& found, const std::vector<std::uint32_t>& kept,
                      float slope)
{
    QByteArray csv = "file,object,pixels,area_mm2,left,top,width,height,centroid_x,centroid_y,touches_edge,"
                     "hole_pixels\r\n";
    const QString fileField = csvField(file);
    std::uint64_t number = 0;
    for (const std::uint32_t index : kept) {
        const FoundObject& object = found.objects[index];
        // Qt's fixed notation, as the batch program's: it rounds a tie such
        // as 2.0625 the same way.
        const QStringList fields{fileField,
                                 QString::number(++number),
                                 QString::number(object.pixels),
                                 QString::fromStdString(objectAreaText(slope, object.pixels, '.')),
                                 QString::number(object.left),
                                 QString::number(object.top),
                                 QString::number(object.width),
                                 QString::number(object.height),
                                 QString::number(object.centroidX, 'f', 3),
                                 QString::number(object.centroidY, 'f', 3),
                                 object.touchesEdge ? QStringLiteral("1") : QStringLiteral("0"),
                                 QString::number(object.holePixels)};
        csv += (fields.join(QLatin1Char(',')) + QLatin1String("\r\n")).toUtf8();
    }
    return csv;
}

} // namespace objects_window
