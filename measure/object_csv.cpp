#include "object_csv.h"

#include "calibrated_area.h"
#include "object_labelling.h"

#include <array>
#include <charconv>
#include <cmath>

namespace measure {

std::string_view objectsCsvHeader()
{
    return "file,object,pixels,area_mm2,left,top,width,height,centroid_x,centroid_y,touches_edge,hole_pixels,"
           "perimeter_px,perimeter_mm,circularity,holes,hull_area_px,solidity,feret_max_px,mean_r,mean_g,mean_b\r\n";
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

ObjectCsvRow objectCsvRow(const LabelledObject& o)
{
    return ObjectCsvRow{o.number,      o.pixels,      o.left,        o.top,        o.width,   o.height,
                        o.centroidX(), o.centroidY(), o.touchesEdge, o.holePixels, o.shape};
}

std::string objectsCsvLine(std::string_view file, const ObjectCsvRow& row, float slope)
{
    return objectsCsvLine(file, row, formatArea(calibratedArea(slope, 0.0f, row.pixels), '.'), double(slope));
}

std::string objectsCsvLine(std::string_view file, const ObjectCsvRow& row, std::string_view areaText,
                           double mm2PerPixel)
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
    const ObjectShape& shape = row.shape;
    const double perimeter = perimeterPx(shape);
    field(decimals3(perimeter));
    field(mm2PerPixel > 0.0 && std::isfinite(mm2PerPixel) ? decimals3(perimeter * std::sqrt(mm2PerPixel))
                                                           : std::string());
    field(decimals3(circularity(shape, row.pixels)));
    field(std::to_string(shape.holes));
    field(decimals3(hullAreaPx(shape)));
    field(decimals3(solidity(shape, row.pixels)));
    field(decimals3(feretMaxPx(shape)));
    field(decimals3(meanSample(shape.sumR, row.pixels)));
    field(decimals3(meanSample(shape.sumG, row.pixels)));
    field(decimals3(meanSample(shape.sumB, row.pixels)));
    line += "\r\n";
    return line;
}

} // namespace measure
