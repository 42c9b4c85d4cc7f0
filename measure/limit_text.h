#pragma once

#include <string_view>

namespace measure {

// The limit T from the text of the limit box: the number at the start of the
// text, with "." as decimal point whatever the locale; the rest is ignored and
// a text without a leading number gives 0. No rounding, no clamping. A number
// beyond a double gives infinity of its sign; the result is never NaN.
// (The exact rules are documented beside the implementation.)
double leadingNumber(std::string_view text);

// The packed grey of limit T, (T + 256 T) + 65536 T in double precision.
// For a whole T in 0..255 this is the PackedColor of the grey (T, T, T).
double limitColorFor(double limit);

} // namespace measure
