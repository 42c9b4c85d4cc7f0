#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace measure {

// A calibration text (slope or intercept) read in single precision by the
// user's decimal separator ('.' or ','). Digit-group separators are refused.
// A text that does not read with the given separator is read with the other
// one of '.' and ',', so "0,062166" works under a dot locale too. Spaces and
// tabs around the number are ignored. Returns nothing when the text reads
// neither way, and for a number beyond single precision (never inf or NaN).
std::optional<float> regionalFloat(std::string_view text, char decimalSeparator);

// For a text regionalFloat refused: true when it is written as a number and
// only its size is wrong (beyond single precision, or a non-zero too small
// for it), false when it is no number at all.
bool isOutOfSingleRange(std::string_view text, char decimalSeparator);

// The whole text as [sign] digits [separator digits] [e [sign] digits], with
// at least one digit before the exponent, rewritten with '.' for
// std::from_chars; nothing for anything else (a group separator, a second
// separator, a trailing letter).
std::optional<std::string> plainDecimalText(std::string_view text, char separator);

// The text without the spaces and tabs around it.
std::string_view withoutBlanks(std::string_view text);

} // namespace measure
