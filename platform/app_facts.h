#pragma once

#include <QString>

namespace platform {

// What the program knows about itself. The title captions every message box
// and is shown in the About window; the directory holds calib.cfg and is
// where the open dialog starts.
struct AppFacts {
    QString title = QStringLiteral("skotula");
    int major = 1;
    int minor = 0;
    int revision = 0;
    QString directory; // folder of the executable, no trailing separator
};

} // namespace platform
