/*
 * Opens a local file in a browser and returns nothing on success, or a sentence for the user.
 * Commands from BROWSER, split at colons, are tried in order until one starts. An unset or blank
 * BROWSER falls back to the desktop's handler.
 */
#include "qt_browser.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace platform {

std::optional<QString> QtBrowser::openPage(const QString& page)
{
    const QString address = QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded);
    const QString chosen = qEnvironmentVariable("BROWSER");
    if (!chosen.trimmed().isEmpty()) {
        for (const QString& command : chosen.split(u':', Qt::SkipEmptyParts)) {
            QStringList arguments = QProcess::splitCommand(command);
            if (arguments.isEmpty())
                continue;
            bool placed = false;
            // Starts at index 1, so the program's own name never takes the address.
            for (qsizetype i = 1; i < arguments.size(); ++i) {
                if (arguments[i].contains(QLatin1String("%s"))) {
                    arguments[i].replace(QLatin1String("%s"), address);
                    placed = true;
                }
            }
            // A command without %s gets the address as its last argument.
            if (!placed)
                arguments << address;
            const QString program = arguments.takeFirst();
            if (QProcess::startDetached(program, arguments))
                return std::nullopt;
        }
        return QStringLiteral("No browser named in BROWSER (%1) could be started.").arg(chosen);
    }
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(page)))
        return std::nullopt;
    return QStringLiteral("No web browser could be started: the desktop names none for HTML pages.");
}

} // namespace platform
