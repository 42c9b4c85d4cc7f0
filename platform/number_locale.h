#pragma once

namespace platform {

// How the user writes numbers, as far as the program needs to know.
class NumberLocale {
public:
    virtual ~NumberLocale() = default;

    // '.' or ','. A locale with any other decimal sign reports '.', since the
    // calibration texts are read and the areas written with one of the two.
    virtual char decimalSeparator() const = 0;
};

} // namespace platform
