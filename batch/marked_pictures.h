#pragma once

#include "picture_paths.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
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

// Writes a marked picture as an 8-bit RGB PNG, row by row as the picture
// is measured, so the picture is never held whole: rows that arrive ahead
// of their turn (a bottom-up BMP gives its last rows first) wait in an
// unnamed file beside the target until the rows above them came. The file grows under a temporary name in
// the target's folder, created with the mode the umask gives (like any
// program's output), and is renamed into place by finish() only if no file
// of that name appeared meanwhile: a reader never sees half a picture, no
// file is replaced, and a picture that fails leaves nothing behind.
class MarkedPngWriter {
public:
    MarkedPngWriter();
    ~MarkedPngWriter();
    MarkedPngWriter(const MarkedPngWriter&) = delete;
    MarkedPngWriter& operator=(const MarkedPngWriter&) = delete;

    // Starts the file for a picture of width × height pixels: an empty text,
    // or why it cannot be written.
    QString start(const QString& target, std::int64_t width, std::int64_t height);

    // Rows [firstRow, firstRow + count) of the picture, 0xffRRGGBB words,
    // `stride` pixels apart.
    QString writeRows(std::int64_t firstRow, std::int64_t count, const std::uint32_t* pixels, std::ptrdiff_t stride);

    // Every row written: completes the file and renames it into place.
    QString finish();

    struct State; // public only for the library's callbacks in the source file

private:
    std::unique_ptr<State> m_state;
};

} // namespace batch
