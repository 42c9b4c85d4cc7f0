#pragma once

#include <QDir>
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
    // The user guide's first page (index.html): where the build or install
    // puts it, found from the directory; empty when unknown.
    QString guidePage;
};

// The user guide's first page for a program in `directory`: the guide lies
// in share/doc/skotula/guide beside bin/ of an install (/usr/bin and
// /usr/share in the package), and so in a build folder, whose app/ stands
// where bin/ would.
inline QString guidePageBeside(const QString& directory)
{
    return QDir::cleanPath(directory + QStringLiteral("/../share/doc/skotula/guide/index.html"));
}

} // namespace platform
