#include "picture_files.h"

#include <QFileInfo>
#include <QStringList>

#include <string_view>

namespace main_window {

QString pictureFilter()
{
    QStringList patterns;
    for (const char* extension : {"bmp", "jpg", "jpeg", "png", "tif", "tiff"}) {
        QString pattern = QStringLiteral("*.");
        for (const char letter : std::string_view(extension))
            pattern += QStringLiteral("[%1%2]").arg(QChar::fromLatin1(letter).toLower(),
                                                    QChar::fromLatin1(letter).toUpper());
        patterns << pattern;
    }
    return QStringLiteral("Pictures (%1)").arg(patterns.join(u' '));
}

void PictureFolder::remember(const QString& chosenFile)
{
    const QString folder = QFileInfo(chosenFile).absolutePath();
    if (!folder.isEmpty())
        m_folder = folder;
}

} // namespace main_window
