// libFuzzer target for the texts a person types (limit, slope, intercept) and
// the display of the areas they give. Any bytes must read without a crash or
// a sanitizer report, and:
//  - the limit agrees with the C library's strtod (in the "C" locale, which a
//    fuzzing process never leaves) on the same leading decimal number;
//  - a calibration value is finite and reads back from its own shortest text
//    with either separator;
//  - a shown area has the form -?digits,dd, never "-0.00", and lies within
//    half a hundredth of the value it shows.
#include "measure/calibrated_area.h"
#include "measure/calibration_text.h"
#include "measure/limit_text.h"

#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void checkLimit(std::string_view text)
{
    const double limit = measure::leadingNumber(text);
    require(!std::isnan(limit));

    std::size_t i = text.find_first_not_of(" \t");
    if (i == std::string_view::npos)
        i = text.size();
    std::string rest(text.substr(i));
    rest = rest.substr(0, rest.find('\0'));
    const std::size_t sign = !rest.empty() && (rest[0] == '+' || rest[0] == '-') ? 1 : 0;
    if (rest.size() <= sign || !(isDigit(rest[sign]) || rest[sign] == '.')) {
        require(limit == 0.0);
        return;
    }
    // strtod also reads hexadecimal, which the limit does not: "0x10" is 0 there.
    if (rest.size() > sign + 1 && rest[sign] == '0' && (rest[sign + 1] == 'x' || rest[sign + 1] == 'X'))
        rest.resize(sign + 1);
    const double reference = std::strtod(rest.c_str(), nullptr);
    if (std::fabs(reference) < DBL_MIN) // a subnormal may read as 0 of the same sign
        require((limit == reference || limit == 0.0) && std::signbit(limit) == std::signbit(reference));
    else
        require(limit == reference);
}

void checkArea(float slope, float intercept, std::uint64_t pixels, char separator)
{
    const measure::CalibratedArea area = measure::calibratedArea(slope, intercept, pixels);
    require(std::isfinite(area.value));
    std::string shown = measure::formatArea(area, separator);

    require(shown != std::string("-0") + separator + "00");
    const std::size_t digitsStart = shown[0] == '-' ? 1 : 0;
    const std::size_t point = shown.size() - 3;
    require(shown.size() >= digitsStart + 4 && shown[point] == separator);
    for (std::size_t k = digitsStart; k < shown.size(); ++k)
        require(k == point || isDigit(shown[k]));

    shown[point] = '.';
    const double back = std::strtod(shown.c_str(), nullptr);
    require(std::fabs(back - area.value) <= 0.005 + std::fabs(area.value) * 1e-6);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkLimit(text);

    const auto byDot = measure::regionalFloat(text, '.');
    const auto byComma = measure::regionalFloat(text, ',');
    if (text.find_first_of(".,") == std::string_view::npos)
        require(byDot == byComma);
    for (const auto& value : {byDot, byComma}) {
        if (!value)
            continue;
        require(std::isfinite(*value));
        std::array<char, 64> buffer{};
        const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), *value).ptr;
        std::string own(buffer.data(), end);
        require(measure::regionalFloat(own, '.') == value);
        for (char& c : own)
            if (c == '.')
                c = ',';
        require(measure::regionalFloat(own, ',') == value);
    }

    // The areas, from the calibration this text gives (or raw bits of it).
    float slope = byComma.value_or(0.0f);
    float intercept = byDot.value_or(0.0f);
    std::uint64_t pixels = 0;
    if (size >= 16) {
        std::memcpy(&slope, data, 4);
        std::memcpy(&intercept, data + 4, 4);
        std::memcpy(&pixels, data + 8, 8);
        pixels >>= data[0] % 64;
    }
    if (std::isfinite(slope) && std::isfinite(intercept)) {
        checkArea(slope, intercept, pixels, ',');
        checkArea(slope, intercept, pixels % 40000, '.');
    }
    return 0;
}
