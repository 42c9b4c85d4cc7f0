/*
 * Builds the open dialogs' picture filter, turns a path's raw bytes into caption text, and keeps
 * the folder of the last chosen file for the next dialog.
 */
#include "picture_files.h"

#include <QFileInfo>
#include <QStringDecoder>
#include <QStringList>

#include <string_view>

namespace main_window {

QString pictureFilter()
{
    QStringList patterns;
    for (const char* extension : {"bmp", "jpg", "jpeg", "png", "tif", "tiff"}) {
        QString pattern = QStringLiteral("*.");
        // Each letter becomes a bracket pair of its two cases, so "bmp" gives "*.[bB][mM][pP]".
        for (const char letter : std::string_view(extension))
            pattern += QStringLiteral("[%1%2]").arg(QChar::fromLatin1(letter).toLower(),
                                                    QChar::fromLatin1(letter).toUpper());
        patterns << pattern;
    }
    return QStringLiteral("Pictures (%1)").arg(patterns.join(u' '));
}

QString shownPath(const QByteArray& path)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(path);
    // A single bad byte anywhere discards the whole decode, and the path is rebuilt byte by byte
    // below.
    if (!utf8.hasError())
        return text;
    text.clear();
    for (const char byte : path) {
        const auto value = static_cast<unsigned char>(byte);
        if (value < 0x80)
            text += QChar::fromLatin1(byte);
        else
            text += QStringLiteral("\\x") + QString::number(value, 16).toUpper().rightJustified(2, u'0');
    }
    return text;
}

void PictureFolder::remember(const QString& chosenFile)
{
    const QString folder = QFileInfo(chosenFile).absolutePath();
    // An empty folder keeps the previous start folder.
    if (!folder.isEmpty())
        m_folder = folder;
}

} // namespace main_window
