#include "marked_pictures.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryFile>

namespace batch {

QString prepareMarkedFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        return QStringLiteral("%1: not a folder").arg(folder);
    if (!info.exists() && !QDir().mkpath(folder))
        return QStringLiteral("%1: cannot create the folder").arg(folder);
    const QFileInfo created(folder);
    if (!created.isWritable() || !created.isExecutable())
        return QStringLiteral("%1: cannot write into the folder: permission denied").arg(folder);
    return QString();
}

std::vector<MarkedTarget> planMarkedTargets(const std::vector<PictureEntry>& entries, const QString& folder)
{
    const QDir dir(folder);
    std::vector<MarkedTarget> targets(entries.size());
    QHash<QString, QString> takenBy; // marked file name -> the picture that has it
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].ok())
            continue;
        const QString name = QFileInfo(displayName(entries[i].path)).completeBaseName() + QStringLiteral(".marked.png");
        const QString target = dir.filePath(name);
        if (const auto earlier = takenBy.constFind(name); earlier != takenBy.cend()) {
            targets[i].clash = QStringLiteral("its marked picture %1 would have the same name as that of %2")
                                   .arg(target, *earlier);
        } else if (QFileInfo::exists(target)) {
            targets[i].clash = QStringLiteral("%1 already exists; not overwritten").arg(target);
        } else {
            takenBy.insert(name, displayName(entries[i].path));
            targets[i].path = target;
        }
    }
    return targets;
}

QString writeMarkedPicture(const QImage& marked, const QString& target)
{
    QTemporaryFile partial(QFileInfo(target).absolutePath() + QStringLiteral("/.skotula-XXXXXX.png.part"));
    if (!partial.open())
        return QStringLiteral("cannot write %1: %2").arg(target, partial.errorString());
    if (!marked.save(&partial, "PNG") || !partial.flush())
        return QStringLiteral("cannot write %1: %2").arg(target, partial.errorString());
    // QFile renames without replacing: a target that appeared since the
    // names were planned makes this fail, and the temporary file goes away.
    if (!partial.rename(target)) {
        if (QFileInfo::exists(target))
            return QStringLiteral("%1 already exists; not overwritten").arg(target);
        return QStringLiteral("cannot create %1: %2").arg(target, partial.errorString());
    }
    partial.setAutoRemove(false);
    return QString();
}

} // namespace batch
