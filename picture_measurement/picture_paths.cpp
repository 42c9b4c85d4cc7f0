/*
 * Turns command-line paths into picture entries, and converts file-name bytes into text for
 * display and back. PictureCollector stats each argument and lists folders, sorting the names by
 * byte order and walking sub-folders only when asked. It keeps the canonical paths of the folders
 * one argument has reached, so each is walked once, and records each failure as an entry rather
 * than dropping it. The text helpers share utf8CharacterLength, which decides where valid UTF-8
 * ends: displayName escapes the other bytes, and argumentText maps them to lone surrogates that
 * argumentBytes turns back into the same bytes.
 */
#include "picture_paths.h"

#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace picture_measurement {

namespace {

// The length of the valid UTF-8 character at bytes[at], or 0 when the bytes
// there are no such character (a stray continuation byte, an overlong form,
// a surrogate, beyond U+10FFFF, cut short).
int utf8CharacterLength(const QByteArray& bytes, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    // An ASCII byte is a whole character by itself.
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    int length = 0;
    // Bounds for the second byte; the cases below narrow them so that overlong forms, surrogates
    // and values above U+10FFFF are refused by the byte-range test alone.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could only start overlong two-byte forms of values below 0x80, so the two-byte
    // range starts at C2; continuation bytes 80..BF and leads F5..FF fall to the final else.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 followed by 80..9F would encode a value below U+0800 in three bytes.
        if (lead == 0xE0)
            low = 0xA0;
        // ED followed by A0..BF would encode U+D800..U+DFFF, the surrogates.
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 followed by 80..8F would encode a value below U+10000 in four bytes.
        if (lead == 0xF0)
            low = 0x90;
        // F4 followed by 90..BF would go beyond U+10FFFF.
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A character cut off by the end of the bytes is invalid.
    if (at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        // Only the first continuation byte uses the narrowed bounds; later ones must be 80..BF.
        // For example, E0 9F 80 fails here because 9F is below A0.
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

bool isValidUtf8(const QByteArray& bytes)
{
    for (qsizetype at = 0; at < bytes.size();) {
        const int length = utf8CharacterLength(bytes, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

QByteArray lowerExtension(const QByteArray& fileName)
{
    const qsizetype dot = fileName.lastIndexOf('.');
    const qsizetype slash = fileName.lastIndexOf('/');
    // A dot before the last slash belongs to a folder name, so "a.b/c" has no extension; a name
    // without a dot gives an empty extension.
    if (dot < 0 || dot < slash)
        return {};
    return fileName.mid(dot + 1).toLower();
}

QByteArray joined(const QByteArray& folder, const QByteArray& name)
{
    // Avoids a double slash when the folder was given with a trailing one, as in "dir/".
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

std::filesystem::path systemPath(const QByteArray& bytes)
{
    // On Linux a path is bytes: nothing is decoded.
    return std::filesystem::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// Applies to entries the folder listing showed but stat could not follow, so ENOENT is read as a
// link whose target is gone.
QString reasonForStatFailure(int error)
{
    if (error == ELOOP)
        return QStringLiteral("skipped: a link that loops");
    if (error == ENOENT)
        return QStringLiteral("skipped: a broken link");
    return QStringLiteral("skipped: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
}

class PictureCollector {
public:
    explicit PictureCollector(bool recursive) : m_recursive(recursive) {}

    void addArgument(const QByteArray& path)
    {
        struct stat info {};
        // stat follows links, so an argument that is a link is judged by what it points to.
        if (path.isEmpty() || ::stat(path.constData(), &info) != 0) {
            m_entries.push_back({path, QStringLiteral("no such file or folder")});
        } else if (S_ISDIR(info.st_mode)) {
            // A folder named twice on the command line is taken twice, like a file.
            m_walked.clear();
            // An existing folder that produced no entry at all, not even a failure, gets one
            // failed entry so it is not passed over without a word.
            const std::size_t before = m_entries.size();
            addFolder(path, QByteArray());
            if (m_entries.size() == before)
                m_entries.push_back({path, QStringLiteral("no BMP, JPEG, PNG or TIFF files in this folder")});
        } else if (S_ISREG(info.st_mode)) {
            m_entries.push_back({path, QString()});
        } else {
            m_entries.push_back({path, QStringLiteral("not a regular file or folder")});
        }
    }

    // Moves the entries out; the collector is called this way once, after every argument.
    std::vector<PictureEntry> take() { return std::move(m_entries); }
    std::size_t skippedFolders() const { return m_skippedFolders; }

private:
    void addFolder(const QByteArray& path, const QByteArray& subfolder)
    {
        // Listing the folder needs read permission and stat on its children needs search
        // permission; without both, the folder becomes one failed entry.
        if (::access(path.constData(), R_OK | X_OK) != 0) {
            m_entries.push_back({path, QStringLiteral("cannot read the folder: permission denied")});
            return;
        }
        // Each folder once per walk: a link back up the tree would recurse
        // until the stack ends, and links across it could multiply the walk
        // beyond any end.
        std::error_code error;
        const std::string canonical = std::filesystem::canonical(systemPath(path), error).native();
        if (error) {
            m_entries.push_back({path, QStringLiteral("cannot read the folder: %1")
                                           .arg(QString::fromLocal8Bit(error.message().c_str()))});
            return;
        }
        const QByteArray canonicalBytes = QByteArray::fromStdString(canonical);
        // A folder reached again within the same argument adds nothing, not even a failure.
        if (m_walked.contains(canonicalBytes))
            return;
        m_walked.insert(canonicalBytes);

        std::vector<QByteArray> names;
        // The iterator stops at the first error, and the whole folder then becomes one failed
        // entry with the names gathered so far dropped.
        for (std::filesystem::directory_iterator it(systemPath(path), error), end; !error && it != end;
             it.increment(error)) {
            names.push_back(QByteArray::fromStdString(it->path().filename().native()));
        }
        if (error) {
            m_entries.push_back({path, QStringLiteral("cannot read the folder: %1")
                                           .arg(QString::fromLocal8Bit(error.message().c_str()))});
            return;
        }
        // Sorting the gathered names makes the order independent of the order the system lists
        // them in.
        std::sort(names.begin(), names.end());
        for (const QByteArray& name : names) {
            // Hidden files and hidden folders are both skipped, and hidden folders are not counted
            // in m_skippedFolders.
            if (name.startsWith('.'))
                continue;
            // subfolder is the path from the argument's folder down to this folder; files pass it
            // on unchanged and sub-folders extend it.
            addFolderEntry(joined(path, name), name, subfolder);
        }
    }

    void addFolderEntry(const QByteArray& childPath, const QByteArray& name, const QByteArray& subfolder)
    {
        // Links are followed: what they lead to decides.
        struct stat info {};
        // An entry that cannot be followed or is not a regular file becomes a failure only when it
        // is named like a picture; any other such entry is ignored.
        if (::stat(childPath.constData(), &info) != 0) {
            if (hasPictureExtension(name))
                m_entries.push_back({childPath, reasonForStatFailure(errno)});
        } else if (S_ISDIR(info.st_mode)) {
            if (m_recursive)
                addFolder(childPath, subfolder.isEmpty() ? name : subfolder + '/' + name);
            else
                ++m_skippedFolders;
        } else if (!S_ISREG(info.st_mode)) {
            if (hasPictureExtension(name))
                m_entries.push_back({childPath, QStringLiteral("skipped: not a regular file")});
        } else if (hasPictureExtension(name)) {
            // One that cannot be read fails when it is opened, with the reason.
            m_entries.push_back({childPath, QString(), subfolder});
        }
    }

    bool m_recursive;
    QSet<QByteArray> m_walked; // canonical paths of the folders this argument reached
    std::vector<PictureEntry> m_entries;
    // Counts across all arguments; it is never reset between them.
    std::size_t m_skippedFolders = 0;
};

} // namespace

bool hasPictureExtension(const QByteArray& fileName)
{
    const QByteArray extension = lowerExtension(fileName);
    return extension == "bmp" || extension == "jpg" || extension == "jpeg" || extension == "png"
           || extension == "tif" || extension == "tiff";
}

std::vector<PictureEntry> collectPictures(const std::vector<QByteArray>& paths, bool recursive,
                                          std::size_t* skippedFolders)
{
    PictureCollector collector(recursive);
    for (const QByteArray& path : paths)
        collector.addArgument(path);
    // The count is only reported when the caller asks for it.
    if (skippedFolders)
        *skippedFolders = collector.skippedFolders();
    return collector.take();
}

QString displayName(const QByteArray& name)
{
    // Valid UTF-8 is shown as it is, backslashes included; escaping applies only to invalid names.
    if (isValidUtf8(name))
        return QString::fromUtf8(name);
    QString shown;
    for (qsizetype at = 0; at < name.size();) {
        // For "caf\xE9.bmp", E9 claims three bytes but '.' is no continuation byte, so the length
        // is 0 and E9 is shown as \xE9.
        const int length = utf8CharacterLength(name, at);
        if (length == 0) {
            const QString hex = QString::number(static_cast<unsigned char>(name[at]), 16).toUpper();
            shown += QStringLiteral("\\x") + hex.rightJustified(2, QLatin1Char('0'));
            ++at;
        } else if (name[at] == '\\') {
            shown += QStringLiteral("\\\\");
            ++at;
        } else {
            shown += QString::fromUtf8(name.constData() + at, length);
            at += length;
        }
    }
    return shown;
}

QString argumentText(const QByteArray& argument)
{
    QString text;
    for (qsizetype at = 0; at < argument.size();) {
        const int length = utf8CharacterLength(argument, at);
        if (length == 0) {
            // Only bytes of 0x80 and above can fail here, since ASCII always has length 1, so the
            // code units stay in U+DC80..U+DCFF; for example, byte E9 becomes U+DCE9.
            text += QChar(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(argument[at])));
            ++at;
        } else {
            text += QString::fromUtf8(argument.constData() + at, length);
            at += length;
        }
    }
    return text;
}

QByteArray argumentBytes(const QString& text)
{
    QByteArray bytes;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at].unicode();
        // This range is exactly what argumentText produces for invalid bytes; subtracting 0xDC00
        // gives the byte back.
        if (unit >= 0xDC80 && unit <= 0xDCFF) {
            bytes += static_cast<char>(unit - 0xDC00);
        } else if (QChar::isHighSurrogate(unit) && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
            bytes += QStringView(text).mid(at, 2).toUtf8();
            ++at;
        } else {
            bytes += QStringView(text).mid(at, 1).toUtf8();
        }
    }
    return bytes;
}

QString skippedFoldersNotice(std::size_t skippedFolders)
{
    // An empty result means nothing is printed.
    if (skippedFolders == 0)
        return QString();
    // The "s" is added for any count other than 1.
    return QStringLiteral("skotula-measure: %1 sub-folder%2 not walked; -r (--recursive) measures the pictures in "
                          "sub-folders too\n")
        .arg(skippedFolders)
        .arg(skippedFolders == 1 ? QString() : QStringLiteral("s"));
}

QString printablePath(const QString& path)
{
    QString shown = path;
    for (QChar& c : shown) {
        // Only code units below 0x20 and DEL are replaced; all other characters stay.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    }
    return shown;
}

QString shortenedName(const QString& name, qsizetype maxLength)
{
    if (name.size() <= maxLength)
        return name;
    // With the default 160, head is 79 and tail is 80, so with the ellipsis the result has exactly
    // 160 code units.
    qsizetype head = (maxLength - 1) / 2;
    qsizetype tail = maxLength - 1 - head;
    // Never split a surrogate pair.
    if (head > 0 && name.at(head - 1).isHighSurrogate())
        --head;
    // Dropping a pair's low half from the tail, like the high half from the head above, can leave
    // the result one or two units shorter than maxLength.
    if (name.at(name.size() - tail).isLowSurrogate())
        --tail;
    return name.left(head) + QChar(0x2026) + name.right(tail);
}

} // namespace picture_measurement
