#pragma once

#include "picture_paths.h"

#include <QImage>
#include <QString>

#include <vector>

namespace batch {

// Creates the folder for marked pictures when it is missing. Returns an empty
// text on success, otherwise why it cannot be written into.
QString prepareMarkedFolder(const QString& folder);

// Where a picture's marked copy goes, or why it has no place there.
struct MarkedTarget {
    QString path;
    QString clash;
};

// One target per entry, in the entries' order: <folder>/<name>.marked.png,
// <name> the picture's file name without its extension (as displayName
// shows it, so a name that is not UTF-8 gives a marked name that is). A name an earlier
// picture already took, or a file already there, is a clash for that picture
// alone; nothing is ever overwritten. Entries that are failures get an empty
// target.
std::vector<MarkedTarget> planMarkedTargets(const std::vector<PictureEntry>& entries, const QString& folder);

// Writes `marked` as PNG to `target` through a temporary file in the same
// folder, renamed into place only if no file of that name appeared
// meanwhile; so a reader never sees half a picture and no file is replaced.
// Returns an empty text on success, otherwise the reason.
QString writeMarkedPicture(const QImage& marked, const QString& target);

} // namespace batch
