#pragma once

#include "number_locale.h"

namespace platform {

// The system locale as the user set it (LC_ALL, LC_NUMERIC, LANG on Unix).
class QtNumberLocale final : public NumberLocale {
public:
    char decimalSeparator() const override;
};

} // namespace platform
