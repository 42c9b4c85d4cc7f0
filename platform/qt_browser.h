#pragma once

#include "browser.h"

namespace platform {

// The browser the user chose in BROWSER (commands separated by colons, the
// first that starts is used, "%s" standing for the address where given, as
// xdg-open reads it; a command's words split at spaces, double quotes
// keeping a name with spaces whole), else the desktop's choice through
// QDesktopServices (xdg-open on Linux).
class QtBrowser final : public Browser {
public:
    std::optional<QString> openPage(const QString& page) override;
};

} // namespace platform
