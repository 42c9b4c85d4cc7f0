#include "limit_text.h"

#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>

namespace measure {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t skipDigits(std::string_view text, std::size_t i)
{
    while (i < text.size() && isDigit(text[i]))
        ++i;
    return i;
}

// The decimal exponent of the first significant digit of digits[.digits]eExp,
// saturated far beyond what a double holds. Only its sign matters: it tells
// an overflow from an underflow when the number is out of a double's range.
long long leadingDigitExponent(std::string_view integerDigits, std::string_view fractionDigits,
                               std::string_view exponentDigits, bool negativeExponent)
{
    constexpr long long kSaturated = 1'000'000'000;
    long long exponent = 0;
    for (const char c : exponentDigits) {
        exponent = exponent * 10 + (c - '0');
        if (exponent > kSaturated) {
            exponent = kSaturated;
            break;
        }
    }
    if (negativeExponent)
        exponent = -exponent;

    const auto firstSignificant = integerDigits.find_first_not_of('0');
    if (firstSignificant != std::string_view::npos)
        return exponent + static_cast<long long>(integerDigits.size() - firstSignificant) - 1;
    const auto firstFraction = fractionDigits.find_first_not_of('0');
    if (firstFraction != std::string_view::npos)
        return exponent - static_cast<long long>(firstFraction) - 1;
    return 0; // all zeros: never out of range
}

} // namespace

// The rules, chosen to read what a person types into the limit box and
// nothing cleverer:
//   - leading spaces and tabs are skipped; a blank inside the number ends it
//     ("1 00" is 1);
//   - an optional sign, '+' or '-';
//   - decimal digits with an optional '.' and fraction; ".5" and "5." count,
//     a lone "." does not; ',' is never a decimal point, so "99,5" is 99;
//   - an optional exponent, 'e' or 'E' with an optional sign and at least one
//     digit; without its digits the 'e' is just the rest of the text ("5e" is 5);
//   - no "inf", "nan", hexadecimal or digit grouping: those give 0;
//   - a number beyond a double becomes infinity of its sign (every pixel dark,
//     or none), one too small for a double becomes 0.
// std::from_chars does the rounding: it is exact and ignores the locale.
double leadingNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    const std::size_t numberStart = i;
    const std::size_t integerEnd = skipDigits(text, i);
    std::string_view integerDigits = text.substr(numberStart, integerEnd - numberStart);
    std::string_view fractionDigits;
    i = integerEnd;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fractionEnd = skipDigits(text, i + 1);
        fractionDigits = text.substr(i + 1, fractionEnd - i - 1);
        if (!integerDigits.empty() || !fractionDigits.empty())
            i = fractionEnd;
    }
    if (integerDigits.empty() && fractionDigits.empty())
        return 0.0;

    std::string_view exponentDigits;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t digitsStart = i + 1;
        if (digitsStart < text.size() && (text[digitsStart] == '+' || text[digitsStart] == '-')) {
            negativeExponent = text[digitsStart] == '-';
            ++digitsStart;
        }
        const std::size_t digitsEnd = skipDigits(text, digitsStart);
        if (digitsEnd > digitsStart) {
            exponentDigits = text.substr(digitsStart, digitsEnd - digitsStart);
            i = digitsEnd;
        }
    }

    // The span [numberStart, i) is unsigned and lies inside from_chars' own
    // grammar, so it reads all of it.
    double magnitude = 0.0;
    const std::errc error =
        std::from_chars(text.data() + numberStart, text.data() + i, magnitude, std::chars_format::general).ec;
    if (error == std::errc::result_out_of_range) {
        magnitude = leadingDigitExponent(integerDigits, fractionDigits, exponentDigits, negativeExponent) > 0
                        ? std::numeric_limits<double>::infinity()
                        : 0.0;
    } else if (error != std::errc{}) {
        return 0.0; // cannot happen for the span above; read as "no number" all the same
    }
    return negative ? -magnitude : magnitude;
}

double limitColorFor(double limit) { return (limit + 256.0 * limit) + 65536.0 * limit; }

} // namespace measure
