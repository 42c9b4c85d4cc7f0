#pragma once

#include <optional>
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

} // namespace measure
