/*
 * Turns the command-line paths into an ordered list of entries, using one collector per call.
 * collectPictures feeds each argument to addArgument in order. A named file passes through
 * unchecked, and a folder is walked by addFolder. An argument that yields nothing becomes an entry
 * carrying a failure. m_walked is cleared for each argument, so repeated folders are cut only
 * within one argument's walk.
 */
#include "picture_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace batch {

namespace {

class PictureCollector {
public:
    explicit PictureCollector(bool recursive) : m_recursive(recursive) {}

    void addArgument(const QString& path)
    {
        const QFileInfo info(path);
        if (!info.exists()) {
            m_entries.push_back({path, QStringLiteral("no such file or folder")});
        } else if (info.isDir()) {
            // A folder named twice on the command line is taken twice, like a file.
            m_walked.clear();
            // Counting entries before the walk shows whether the folder gave anything. A
            // permission failure inside it is itself an entry, so the "no BMP or JPEG" line is
            // added only when nothing was pushed.
            const std::size_t before = m_entries.size();
            addFolder(path);
            if (m_entries.size() == before)
                m_entries.push_back({path, QStringLiteral("no BMP or JPEG files in this folder")});
        } else if (info.isFile()) {
            // A file named directly is kept whatever its extension.
            m_entries.push_back({path, QString()});
        } else {
            m_entries.push_back({path, QStringLiteral("not a regular file or folder")});
        }
    }

    std::vector<PictureEntry> take() { return std::move(m_entries); }

private:
    void addFolder(const QString& path)
    {
        const QFileInfo folder(path);
        // Listing needs read permission and entering needs execute permission; lacking either, the
        // folder becomes a failure entry.
        if (!folder.isReadable() || !folder.isExecutable()) {
            m_entries.push_back({path, QStringLiteral("cannot read the folder: permission denied")});
            return;
        }
        // Each folder once per walk: a link back up the tree would recurse
        // until the stack ends, and links across it could multiply the walk
        // beyond any end.
        const QString canonical = folder.canonicalFilePath();
        if (m_walked.contains(canonical))
            return;
        m_walked.insert(canonical);

        const QDir dir(path);
        QFileInfoList children = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
        // QString's operator< compares UTF-16 code units, so the order ignores locale; "B.jpg"
        // sorts before "a.jpg".
        std::sort(children.begin(), children.end(), [](const QFileInfo& a, const QFileInfo& b) {
            return a.fileName() < b.fileName();
        });
        for (const QFileInfo& child : children) {
            const QString childPath = dir.filePath(child.fileName());
            if (child.isDir()) {
                if (m_recursive)
                    addFolder(childPath);
            } else if (child.isFile() && hasPictureExtension(child.fileName())) {
                m_entries.push_back({childPath, QString()});
            }
        }
    }

    bool m_recursive;
    QSet<QString> m_walked; // canonical paths of the folders this argument reached
    std::vector<PictureEntry> m_entries;
};

} // namespace

bool hasPictureExtension(const QString& fileName)
{
    // The suffix is the text after the last dot, so "x.tar.JPG" matches; a name without a dot
    // gives an empty suffix.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return suffix == QLatin1String("bmp") || suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg");
}

std::vector<PictureEntry> collectPictures(const QStringList& paths, bool recursive)
{
    PictureCollector collector(recursive);
    for (const QString& path : paths)
        collector.addArgument(path);
    return collector.take();
}

} // namespace batch
