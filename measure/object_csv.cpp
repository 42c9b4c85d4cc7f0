#include "object_csv.h"

#include "calibrated_area.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace measure {

std::string_view objectsCsvHeader()
{
    return "file,object,pixels,area_mm2,left,top,width,height,centroid_x,centroid_y,touches_edge,hole_pixels\r\n";
}

std::string_view lesionCsvColumns() { return ",lesion_pixels,lesion_area_mm2,severity,lesions"; }

std::string objectsCsvHeader(bool withLesions)
{
    std::string header(objectsCsvHeader());
    if (withLesions)
        header.insert(header.size() - 2, lesionCsvColumns());
    return header;
}

std::string fractionText(std::uint64_t part, std::uint64_t whole)
{
    if (whole == 0)
        return "0";
    const double fraction = double(part) / double(whole);
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), fraction);
    return std::string(text.data(), written.ptr);
}

std::string percentText(std::uint64_t part, std::uint64_t whole, int decimals, char decimalPoint)
{
    const double percent = whole == 0 ? 0.0 : 100.0 * double(part) / double(whole);
    std::array<char, 64> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), percent, std::chars_format::fixed,
                                       std::clamp(decimals, 0, 6));
    std::string out(text.data(), written.ptr);
    if (const std::size_t point = out.find('.'); point != std::string::npos)
        out[point] = decimalPoint;
    return out;
}

std::string_view lesionsCsvHeader()
{
    return "file,object,lesion,pixels,area_mm2,left,top,width,height,centroid_x,centroid_y,touches_edge\r\n";
}

std::string lesionsCsvLine(std::string_view file, const LesionCsvRow& row, std::string_view areaText)
{
    std::string line = csvField(file);
    const auto field = [&line](const std::string& text) {
        line += ',';
        line += text;
    };
    field(std::to_string(row.object));
    field(std::to_string(row.lesion));
    field(std::to_string(row.pixels));
    field(std::string(areaText));
    field(std::to_string(row.left));
    field(std::to_string(row.top));
    field(std::to_string(row.width));
    field(std::to_string(row.height));
    field(decimals3(row.centroidX));
    field(decimals3(row.centroidY));
    field(row.touchesEdge ? "1" : "0");
    line += "\r\n";
    return line;
}

std::string csvField(std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string decimals3(double value)
{
    // A double's decimal expansion ends within 1100 digits after the point;
    // to_chars writes it exactly, so the digits after the third decide.
    std::array<char, 1500> exact{};
    const auto written = std::to_chars(exact.data(), exact.data() + exact.size(), value, std::chars_format::fixed, 1100);
    std::string digits(exact.data(), written.ptr);
    const std::size_t point = digits.find('.');
    const bool up = point != std::string::npos && point + 4 < digits.size() && digits[point + 4] >= '5';
    digits.resize(point + 4);
    if (up) {
        // Carry from the last decimal leftwards, past the point.
        std::size_t i = digits.size();
        while (i-- > 0) {
            if (digits[i] == '.')
                continue;
            if (digits[i] == '-')
                break;
            if (digits[i] != '9') {
                ++digits[i];
                return digits;
            }
            digits[i] = '0';
        }
        digits.insert(digits[0] == '-' ? 1 : 0, 1, '1');
    }
    return digits;
}

std::string objectsCsvLine(std::string_view file, const ObjectCsvRow& row, float slope)
{
    return objectsCsvLine(file, row, formatArea(calibratedArea(slope, 0.0f, row.pixels), '.'),
                          row.withLesions ? formatArea(calibratedArea(slope, 0.0f, row.lesionPixels), '.')
                                          : std::string());
}

std::string objectsCsvLine(std::string_view file, const ObjectCsvRow& row, std::string_view areaText,
                           std::string_view lesionAreaText)
{
    std::string line = csvField(file);
    const auto field = [&line](const std::string& text) {
        line += ',';
        line += text;
    };
    field(std::to_string(row.number));
    field(std::to_string(row.pixels));
    field(std::string(areaText));
    field(std::to_string(row.left));
    field(std::to_string(row.top));
    field(std::to_string(row.width));
    field(std::to_string(row.height));
    field(decimals3(row.centroidX));
    field(decimals3(row.centroidY));
    field(row.touchesEdge ? "1" : "0");
    field(std::to_string(row.holePixels));
    if (row.withLesions) {
        field(std::to_string(row.lesionPixels));
        field(std::string(lesionAreaText));
        field(fractionText(row.lesionPixels, row.pixels));
        field(std::to_string(row.lesions));
    }
    line += "\r\n";
    return line;
}

} // namespace measure
