#pragma once

#include "object_exports.h"
#include "picture_paths.h"

#include "decoding/picture_sink.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace picture_measurement {

// Creates the folder for marked pictures when it is missing. Returns an empty
// text on success, otherwise why it cannot be written into.
QString prepareMarkedFolder(const QString& folder);

// Where a picture's marked copy goes, or why it has no place there (the
// picture is still measured).
struct MarkedTarget {
    QString path;
    QString clash;
    bool overwrite = false; // a file already at `path` is replaced
    // The picture's objects written out (--labels, --geojson, --imagej-rois).
    ExportTargets exports;
};

// The marked copy's file name for the picture `picture` (a path as
// displayName shows it): its file name, extension included, and
// ".marked.png", so plate_1.jpg and plate_1.png beside each other get
// plate_1.jpg.marked.png and plate_1.png.marked.png.
QString markedFileName(const QString& picture);

// One target per entry, in the entries' order:
// <folder>/<subfolder>/<name>, <subfolder> the entry's own below the folder
// it was found in (so a recursive walk keeps plotA/leaf.png and
// plotB/leaf.png apart) and <name> markedFileName's (both as displayName
// shows them, so a name that is not UTF-8 gives a marked name that is). A name an earlier picture of the run already
// took is a clash for that picture alone, and so is a file already there
// unless `overwrite`. Entries that are failures get an empty target. With
// `pages` (--pages), <name> is markedFileName's of the picture's name with
// ".page-N" added (stack.tif.page-2.marked.png).
std::vector<MarkedTarget> planMarkedTargets(const std::vector<PictureEntry>& entries, const QString& folder,
                                            bool overwrite = false, bool pages = false);

// Writes a marked picture as an 8-bit RGB PNG, row by row as the picture
// is measured, so the picture is never held whole: rows that arrive ahead
// of their turn (a bottom-up BMP gives its last rows first) wait in an
// unnamed file beside the target until the rows above them came. The PNG
// grows in an unnamed file in the target's folder too, with the mode the
// umask gives (like any program's output), and finish() links it in under
// its name: a reader never sees half a picture, and a picture that fails or
// a run that is interrupted (even by SIGKILL) leaves nothing behind. Without
// `overwrite` an existing file is never replaced; with it, only a regular
// file is. The PNG keeps the source's resolution (pHYs).
class MarkedPngWriter {
public:
    explicit MarkedPngWriter(bool overwrite = false);
    ~MarkedPngWriter();
    MarkedPngWriter(const MarkedPngWriter&) = delete;
    MarkedPngWriter& operator=(const MarkedPngWriter&) = delete;

    // Starts the file for the picture `header` describes, creating the
    // target's folder when missing: an empty text, or why it cannot be
    // written (naming the file and what the system said).
    QString start(const QString& target, const decoding::PictureHeader& header);

    // Rows [firstRow, firstRow + count) of the picture, 0xffRRGGBB words,
    // `stride` pixels apart.
    QString writeRows(std::int64_t firstRow, std::int64_t count, const std::uint32_t* pixels, std::ptrdiff_t stride);

    // Every row written: completes the file and links it in under its name.
    QString finish();

    // Gives the file up: nothing of it stays.
    void abandon();

    // Whether a file already at the target is replaced.
    bool overwrites() const { return m_overwrite; }

    struct State; // public only for the library's callbacks in the source file

private:
    static QString queueRows(State& state, std::int64_t firstRow, std::int64_t count, const std::uint32_t* pixels,
                             std::ptrdiff_t stride);

    bool m_overwrite;
    std::unique_ptr<State> m_state;
};

} // namespace picture_measurement
