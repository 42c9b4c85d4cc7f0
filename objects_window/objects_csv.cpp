#include "objects_csv.h"

#include "measure/calibrated_area.h"

#include <charconv>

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

std::string threeDecimals(double value)
{
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3).ptr;
    return std::string(text, end);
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
    const QByteArray fileField = csvField(file).toUtf8();
    std::uint64_t number = 0;
    for (const std::uint32_t index : kept) {
        const FoundObject& object = found.objects[index];
        const std::string line = "," + std::to_string(++number) + "," + std::to_string(object.pixels) + ","
                                 + objectAreaText(slope, object.pixels, '.') + "," + std::to_string(object.left)
                                 + "," + std::to_string(object.top) + "," + std::to_string(object.width) + ","
                                 + std::to_string(object.height) + "," + threeDecimals(object.centroidX) + ","
                                 + threeDecimals(object.centroidY) + "," + (object.touchesEdge ? "1" : "0") + ","
                                 + std::to_string(object.holePixels) + "\r\n";
        csv += fileField;
        csv += QByteArray::fromStdString(line);
    }
    return csv;
}

} // namespace objects_window
