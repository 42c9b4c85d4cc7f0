#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace picture_measurement {

// One line of work: a picture file to measure, or a path that gave no
// picture (then `failure` says why, for standard error). The path is the
// bytes the system gave (the command line, a folder's entry), so a name
// that is not valid UTF-8 still opens the file it names.
struct PictureEntry {
    QByteArray path;
    QString failure;
    // The folders between the folder named on the command line and the
    // file ("plotA/leaf" for dir/plotA/leaf/x.png found by a recursive walk of
    // dir); empty for a file named itself or found directly in that folder.
    QByteArray subfolder;
    // Which page of the file is measured, from 1 (see entriesPerPage).
    std::int64_t page = 1;
    bool ok() const { return failure.isEmpty(); }
};

// The pictures the command-line paths name, in their order: a file as given
// (its content decides whether it decodes), a folder as its .bmp, .jpg and
// .jpeg files in any case of extension, sorted by name (byte order, the same
// on every machine). With `recursive`, a folder's subfolders are taken at
// their place in that order; a folder reached twice through links within one
// argument is taken once. Hidden entries are passed over inside folders;
// any other entry named like a picture that cannot be measured (not a
// regular file, a broken or looping link) becomes a failed entry, so the run
// says so and fails instead of leaving it out without a word. Without
// `recursive`, `skippedFolders` (when given) receives how many folders
// inside the folders named were passed over (hidden ones not counted).
std::vector<PictureEntry> collectPictures(const std::vector<QByteArray>& paths, bool recursive,
                                          std::size_t* skippedFolders = nullptr);

// The line standard error gets for the folders a run without -r passes
// over ("skotula-measure: 1 sub-folder not walked; ..."), its end of line
// included; empty for none. The batch program and the cluster runner print it.
QString skippedFoldersNotice(std::size_t skippedFolders);

// The extensions measured (.bmp, .jpg, .jpeg, .png, .tif, .tiff, any case).
bool hasPictureExtension(const QByteArray& fileName);

// A file name as people and the text outputs see it: valid UTF-8 as it
// stands; otherwise each byte that is not part of a UTF-8 character as \xHH
// (upper-case hex) and each backslash as \\, so the text still tells the
// exact bytes ("caf\xE9.bmp").
QString displayName(const QByteArray& name);

// A command-line argument as text that keeps its exact bytes: valid UTF-8
// decodes as usual, each other byte becomes the lone surrogate U+DC80 +
// byte (which no valid UTF-8 text contains). argumentBytes reverses it.
QString argumentText(const QByteArray& argument);
QByteArray argumentBytes(const QString& text);

// A path for a line of text a person reads (the table, standard error):
// control characters shown as '?', so a hostile name can neither break the
// line nor send commands to the terminal. Machine formats escape instead.
QString printablePath(const QString& path);

// A name for a line a person reads: at most `maxLength` characters, a longer
// one cut in the middle to its start, "…" and its end, so the line stays
// readable and still tells the folder and the file. Machine formats keep
// names whole.
inline constexpr qsizetype kShownNameLength = 160;
QString shortenedName(const QString& name, qsizetype maxLength = kShownNameLength);

} // namespace picture_measurement
