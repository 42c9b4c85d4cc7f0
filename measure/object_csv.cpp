#include "object_csv.h"

#include "calibrated_area.h"
#include "object_labelling.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace measure {

std::string_view objectsCsvHeader()
{
    return "file,object,pixels,area_mm2,left,top,width,height,centroid_x,centroid_y,touches_edge,hole_pixels,"
           "perimeter_px,perimeter_mm,circularity,holes,hull_area_px,solidity,feret_max_px,mean_r,mean_g,mean_b\r\n";
}

std::string_view splitCsvColumns() { return ",parent,flags"; }

std::string_view lesionCsvColumns() { return ",lesion_pixels,lesion_area_mm2,severity,lesions"; }

std::string classCsvColumns(const std::vector<std::string>& names, int symptomClasses)
{
    std::string columns;
    for (const std::string& name : names)
        columns += ",class_" + name + "_pixels";
    for (std::size_t k = 0; k < names.size() && k < std::size_t(std::max(symptomClasses, 0)); ++k)
        columns += ",class_" + names[k] + "_share";
    return columns;
}

std::string objectsCsvHeader(bool withLesions, const std::vector<std::string>& classNames, int symptomClasses)
{
    std::string header = objectsCsvHeader(withLesions);
    header.insert(header.size() - 2, classCsvColumns(classNames, symptomClasses));
    return header;
}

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

namespace {

// ".000" to ".999", four characters each.
constexpr auto kPointAndThreeDigits = [] {
    std::array<std::array<char, 4>, 1000> texts{};
    for (unsigned i = 0; i < 1000; ++i)
        texts[i] = {'.', char('0' + i / 100), char('0' + i / 10 % 10), char('0' + i % 10)};
    return texts;
}();

// decimals3's text of a value below 2^50 in size written at `at` (room for
// 22 characters), its end returned.
[[gnu::always_inline]] inline char* writeDecimals3(char* at, double value)
{
    // |value| = mantissa / 2^shift exactly, read from its bits (mantissa
    // below 2^53); below 2^50 the shift is at least 3, so its thousandths
    // are mantissa · 1000 / 2^shift in whole numbers: the remainder decides,
    // a tie (exactly half) going up as below. Equal to the digits below for
    // every such value, and with no decimal expansion written out.
    // mantissa · 1000 is below 2^63, so it fits 64 bits; from a shift of 64
    // on (a subnormal's shift is 1074) it is below half of 2^shift and the
    // thousandths are 0. The remainder is at least half exactly when its
    // top bit, bit shift - 1 of the product, is set.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto biased = int((bits >> 52) & 0x7FF);
    const int shift = 1075 - biased;
    std::uint64_t thousandths = 0;
    if (biased != 0 && shift < 64) {
        const std::uint64_t scaled = ((bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52)) * 1000u;
        thousandths = ((scaled >> (shift - 1)) + 1) >> 1;
    }
    // The sign (of -0 too) without a branch: '-' written, kept only then.
    *at = '-';
    at += bits >> 63;
    // Most whole parts of an object's measures are one digit.
    const std::uint64_t whole = thousandths / 1000;
    if (whole < 10)
        *at++ = char('0' + whole);
    else
        at = std::to_chars(at, at + 20, whole).ptr; // at most 16 digits
    std::memcpy(at, kPointAndThreeDigits[thousandths % 1000].data(), 4);
    return at + 4;
}

} // namespace

std::string decimals3(double value)
{
    if (std::fabs(value) < 0x1p50) { // below 2^50: the biased exponent below 1023 + 50
        std::array<char, 32> text;
        return std::string(text.data(), writeDecimals3(text.data(), value));
    }
    // A double's decimal expansion is finite: m × 2^e (m of 53 bits) has
    // -e digits after the point, at most 1074. to_chars writes it exactly
    // with that many, so the digits after the third decide.
    int exponent = 0;
    const double fraction = std::frexp(value, &exponent);
    // Digits after the point of the exact expansion: the mantissa's, less
    // its trailing zero bits. More than four: no tie at the fourth, and
    // to_chars's rounding to nearest is the answer.
    const auto mantissa = std::uint64_t(std::fabs(std::ldexp(fraction, 53)));
    const int fractionDigits = mantissa == 0 ? 0 : 53 - exponent - std::countr_zero(mantissa);
    if (fractionDigits > 4) {
        std::array<char, 400> near{};
        const auto end = std::to_chars(near.data(), near.data() + near.size(), value, std::chars_format::fixed, 3);
        return std::string(near.data(), end.ptr);
    }
    const int precision = std::clamp(53 - exponent, 4, 1100);
    std::array<char, 1500> exact{};
    const auto written = std::to_chars(exact.data(), exact.data() + exact.size(), value, std::chars_format::fixed, precision);
    const std::string_view digits(exact.data(), std::size_t(written.ptr - exact.data()));
    const std::size_t point = digits.find('.');
    const bool up = point != std::string_view::npos && point + 4 < digits.size() && digits[point + 4] >= '5';
    std::string rounded(digits.substr(0, point + 4));
    if (up) {
        // Carry from the last decimal leftwards, past the point.
        std::size_t i = rounded.size();
        while (i-- > 0) {
            if (rounded[i] == '.')
                continue;
            if (rounded[i] == '-')
                break;
            if (rounded[i] != '9') {
                ++rounded[i];
                return rounded;
            }
            rounded[i] = '0';
        }
        rounded.insert(rounded[0] == '-' ? 1 : 0, 1, '1');
    }
    return rounded;
}

ObjectCsvRow objectCsvRow(const LabelledObject& o)
{
    ObjectCsvRow row{o.number,      o.pixels,      o.left,        o.top,        o.width,   o.height,
                     o.centroidX(), o.centroidY(), o.touchesEdge, o.holePixels, o.shape};
    row.parent = o.parent;
    row.splitTooLarge = o.splitTooLarge;
    return row;
}

std::string objectsCsvLine(std::string_view file, const ObjectCsvRow& row, float slope)
{
    std::string line;
    appendObjectsCsvLine(line, csvField(file), row, slope);
    return line;
}

void appendObjectsCsvLine(std::string& line, std::string_view fileField, const ObjectCsvRow& row, float slope)
{
    appendObjectsCsvLine(line, fileField, row, formatArea(calibratedArea(slope, 0.0f, row.pixels), '.'), double(slope),
                         row.withLesions ? formatArea(calibratedArea(slope, 0.0f, row.lesionPixels), '.')
                                         : std::string());
}

std::string objectsCsvLine(std::string_view file, const ObjectCsvRow& row, std::string_view areaText,
                           double mm2PerPixel, std::string_view lesionAreaText)
{
    std::string line;
    appendObjectsCsvLine(line, csvField(file), row, areaText, mm2PerPixel, lesionAreaText);
    return line;
}

namespace {

// Fields written one after another into a buffer of its own on the stack,
// added to the line when it fills and at the end: a line costs one append
// to the caller's string, not a resize of it for each line (a grainy
// picture's objects file has millions of lines).
class FieldWriter {
public:
    explicit FieldWriter(std::string& line) : m_line(line) {}
    ~FieldWriter() { flush(); }

    void text(std::string_view text)
    {
        if (text.size() + 1 > kRoom - 32) {
            flush();
            m_line += ',';
            m_line.append(text);
            return;
        }
        char* at = room(text.size() + 1);
        *at++ = ',';
        std::copy(text.begin(), text.end(), at); // an empty field's data() may be null
        m_used += text.size() + 1;
    }
    template <typename Integer> void integer(Integer value)
    {
        char* at = room(24);
        *at++ = ',';
        m_used = std::size_t(std::to_chars(at, at + 22, value).ptr - m_buffer);
    }
    void decimals(double value)
    {
        if (!(std::fabs(value) < 0x1p50)) [[unlikely]] {
            text(decimals3(value));
            return;
        }
        char* at = room(32);
        *at++ = ',';
        m_used = std::size_t(writeDecimals3(at, value) - m_buffer);
    }
    void end()
    {
        char* at = room(2);
        at[0] = '\r';
        at[1] = '\n';
        m_used += 2;
    }

private:
    static constexpr std::size_t kRoom = 512;

    char* room(std::size_t count)
    {
        if (m_used + count > kRoom)
            flush();
        return m_buffer + m_used;
    }
    void flush()
    {
        m_line.append(m_buffer, m_used);
        m_used = 0;
    }

    std::string& m_line;
    std::size_t m_used = 0;
    char m_buffer[kRoom];
};

} // namespace

void appendObjectsCsvLine(std::string& line, std::string_view fileField, const ObjectCsvRow& row,
                          std::string_view areaText, double mm2PerPixel, std::string_view lesionAreaText)
{
    line.append(fileField);
    FieldWriter field(line);
    field.integer(row.number);
    field.integer(row.pixels);
    field.text(areaText);
    field.integer(row.left);
    field.integer(row.top);
    field.integer(row.width);
    field.integer(row.height);
    field.decimals(row.centroidX);
    field.decimals(row.centroidY);
    field.text(row.touchesEdge ? "1" : "0");
    field.integer(row.holePixels);
    const ObjectShape& shape = row.shape;
    const double perimeter = perimeterPx(shape);
    field.decimals(perimeter);
    if (mm2PerPixel > 0.0 && std::isfinite(mm2PerPixel))
        field.decimals(perimeter * std::sqrt(mm2PerPixel));
    else
        field.text({});
    field.decimals(circularity(shape, row.pixels));
    field.integer(shape.holes);
    field.decimals(hullAreaPx(shape));
    field.decimals(solidity(shape, row.pixels));
    field.decimals(feretMaxPx(shape));
    field.decimals(meanSample(shape.sumR, row.pixels));
    field.decimals(meanSample(shape.sumG, row.pixels));
    field.decimals(meanSample(shape.sumB, row.pixels));
    if (row.withLesions) {
        field.integer(row.lesionPixels);
        field.text(lesionAreaText);
        field.text(fractionText(row.lesionPixels, row.pixels));
        field.integer(row.lesions);
    }
    const int classes = std::clamp(row.classes, 0, int(row.classPixels.size()));
    for (int k = 0; k < classes; ++k)
        field.integer(row.classPixels[std::size_t(k)]);
    for (int k = 0; k < std::min(row.symptomClasses, classes); ++k)
        field.text(fractionText(row.classPixels[std::size_t(k)], row.pixels));
    if (row.parent > 0) {
        field.integer(row.parent);
        field.text(row.splitTooLarge ? "split-too-large" : "");
    }
    field.end();
}

} // namespace measure
