#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace batch {

// One line of work: a picture file to measure, or a path from the command
// line that gave no picture (then `failure` says why, for standard error).
struct PictureEntry {
    QString path;
    QString failure;
    bool ok() const { return failure.isEmpty(); }
};

// The pictures the command-line paths name, in their order: a file as given
// (its content decides whether it decodes), a folder as its .bmp, .jpg and
// .jpeg files in any case of extension, sorted by name (plain character
// order, the same on every machine). With `recursive`, a folder's subfolders
// are taken at their place in that order; a folder reached twice through
// links within one argument is taken once. Hidden files, and anything that is not a regular file,
// are passed over inside folders.
std::vector<PictureEntry> collectPictures(const QStringList& paths, bool recursive);

bool hasPictureExtension(const QString& fileName);

} // namespace batch
