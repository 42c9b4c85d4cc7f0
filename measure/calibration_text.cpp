#include "calibration_text.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <string>
#include <system_error>

namespace measure {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

enum class Reading { Number, NoNumber, OutOfRange };

Reading readWith(std::string_view text, char separator, float& value)
{
    const std::optional<std::string> plain = plainDecimalText(text, separator);
    if (!plain)
        return Reading::NoNumber;
    const auto [end, error] = std::from_chars(plain->data(), plain->data() + plain->size(), value);
    // Out of range either way (beyond single precision, or a non-zero that
    // would read as 0) is refused rather than turned into inf or a silent 0.
    if (error == std::errc::result_out_of_range)
        return Reading::OutOfRange;
    if (error != std::errc{} || end != plain->data() + plain->size())
        return Reading::NoNumber;
    return Reading::Number;
}

// The given separator first, then '.', then ','; the first reading that is a
// number, else OutOfRange if any reading was one, else NoNumber.
Reading readAnyWay(std::string_view text, char decimalSeparator, float& value)
{
    const std::string_view number = withoutBlanks(text);
    const std::array<char, 3> separators{decimalSeparator, '.', ','};
    bool outOfRange = false;
    for (std::size_t k = 0; k < separators.size(); ++k) {
        if (k > 0 && separators[k] == decimalSeparator)
            continue;
        const Reading reading = readWith(number, separators[k], value);
        if (reading == Reading::Number)
            return reading;
        outOfRange = outOfRange || reading == Reading::OutOfRange;
    }
    return outOfRange ? Reading::OutOfRange : Reading::NoNumber;
}

} // namespace

std::optional<std::string> plainDecimalText(std::string_view text, char separator)
{
    std::string plain;
    plain.reserve(text.size());
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-')
            plain += '-';
        ++i;
    }
    bool hasDigit = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        plain += text[i];
        hasDigit = true;
    }
    if (i < text.size() && text[i] == separator) {
        plain += '.';
        for (++i; i < text.size() && isDigit(text[i]); ++i) {
            plain += text[i];
            hasDigit = true;
        }
    }
    if (!hasDigit)
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        plain += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            plain += text[i++];
        const std::size_t digitsStart = i;
        for (; i < text.size() && isDigit(text[i]); ++i)
            plain += text[i];
        if (i == digitsStart)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    return plain;
}

std::string_view withoutBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Leading and trailing spaces and tabs are ignored: a person may type one and
// not see it. Inside the number nothing but the separator is allowed. The
// given separator is tried first, then '.', then ','; so a separator other
// than those two still leaves the common texts readable.
// Known ambiguity of the mend: under a '.' locale "1,000" reads as 1 (by the
// comma); a calibration value is a small decimal, so the comma reading is
// the one a person meant far more often.
std::optional<float> regionalFloat(std::string_view text, char decimalSeparator)
{
    float value = 0.0f;
    if (readAnyWay(text, decimalSeparator, value) == Reading::Number)
        return value;
    return std::nullopt;
}

bool isOutOfSingleRange(std::string_view text, char decimalSeparator)
{
    float value = 0.0f;
    return readAnyWay(text, decimalSeparator, value) == Reading::OutOfRange;
}

} // namespace measure
