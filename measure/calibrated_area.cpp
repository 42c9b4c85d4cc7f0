#include "calibrated_area.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>

namespace measure {

namespace {

// Below this a count is a short whole number and the line is evaluated in
// single precision; from it on, in double.
constexpr std::uint64_t kFirstWideCount = 32768;

// Rounds the shortest fixed decimal form of a value ("2.675", "-0.004",
// "12") half away from zero to two decimals. Working on the decimal text
// instead of the binary value is what makes 2.675f show "2.68".
std::string twoDecimals(std::string_view shortest, char decimalSeparator)
{
    const bool negative = !shortest.empty() && shortest.front() == '-';
    if (negative)
        shortest.remove_prefix(1);
    const auto point = shortest.find('.');
    const std::string_view integerPart = shortest.substr(0, point);
    const std::string_view fractionPart =
        point == std::string_view::npos ? std::string_view{} : shortest.substr(point + 1);

    // Digits of |value| * 100, truncated, then the third decimal decides.
    std::string digits(integerPart.empty() ? std::string_view("0") : integerPart);
    for (std::size_t k = 0; k < 2; ++k)
        digits += k < fractionPart.size() ? fractionPart[k] : '0';
    if (fractionPart.size() > 2 && fractionPart[2] >= '5') {
        std::size_t k = digits.size();
        while (k > 0 && digits[k - 1] == '9')
            digits[--k] = '0';
        if (k == 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[k - 1];
    }

    std::string shown;
    // A value that rounds to zero from below shows "0.00", not "-0.00".
    if (negative && digits.find_first_not_of('0') != std::string::npos)
        shown += '-';
    shown.append(digits, 0, digits.size() - 2);
    shown += decimalSeparator;
    shown.append(digits, digits.size() - 2, 2);
    return shown;
}

template <typename Real>
std::string shortestFixed(Real value)
{
    // The longest fixed form of a double is about 310 characters (1.8e308).
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    return std::string(buffer.data(), result.ptr);
}

} // namespace

CalibratedArea calibratedArea(float slope, float intercept, std::uint64_t pixels)
{
    if (pixels < kFirstWideCount) {
        const float scaled = slope * static_cast<float>(pixels);
        const float area = scaled + intercept;
        // A slope near the top of single precision overflows it at a few
        // thousand pixels; double still holds the true value, so show that
        // instead of an infinity.
        if (std::isfinite(area))
            return {area, true};
    }
    const double scaled = static_cast<double>(slope) * static_cast<double>(pixels);
    return {scaled + static_cast<double>(intercept), false};
}

CalibratedArea scaledArea(double mm2PerPixel, std::uint64_t pixels)
{
    return {mm2PerPixel * static_cast<double>(pixels), false};
}

std::string formatArea(const CalibratedArea& area, char decimalSeparator)
{
    if (!std::isfinite(area.value))
        return shortestFixed(area.value); // "inf", "-inf" or "nan": never produced by calibratedArea
    return twoDecimals(area.singlePrecision ? shortestFixed(static_cast<float>(area.value))
                                            : shortestFixed(area.value),
                       decimalSeparator);
}

std::string formatCount(std::uint64_t count)
{
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), count);
    return std::string(buffer.data(), result.ptr);
}

} // namespace measure
