#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace picture_measurement {

// What an output option writes. The kind decides which file already at the
// name counts as an earlier output of the same option, which the run may
// replace without --overwrite.
enum class OutputKind {
    ObjectsCsv,      // --objects: its first line is the objects header
    ObjectsSettings, // the JSON beside it: its first line names the objects settings
    Calibration,     // --write-calib: a calib.cfg, two numbers
    MarkedPicture,   // --marked: the PNG (replaced only with --overwrite)
    MarkedSvg,       // --marked with --objects: the SVG beside the PNG (likewise)
    ReportPage,      // --report: a page starting with the review report's mark
    LesionsCsv,      // --lesions: its first line is the lesions header
    LabelPicture,    // --labels: a TIFF (replaced only with --overwrite)
    GeoJson,         // --geojson (replaced only with --overwrite)
    RoiSet,          // --imagej-rois: a zip (replaced only with --overwrite)
    SplitLog,        // --split-log: its first line is the split log's header
};

// The files one run reads and the files it writes, so that no output
// replaces any of them. Files that exist are known by device and inode, so
// a link, a second name (a hard link) or another spelling of the path are
// the same file; outputs not yet made are known by their absolute name.
class RunFiles {
public:
    // A file the run reads (a picture, a reference list, the calibration
    // file). A name that does not exist is passed over.
    void addInput(const QByteArray& path);
    // A file the run writes, `what` naming it for a reason ("the marked
    // picture of plate_1.jpg", "--objects").
    void addOutput(const QByteArray& path, const QString& what);
    // The run's standard output (file descriptor 1), when it is a regular
    // file: no option may replace the file the rows go to.
    void addStandardOutput();

    bool isInput(std::uint64_t device, std::uint64_t inode) const;
    // An input or output of the run (other than the one called `self`) at
    // or under the folder `folder`, its links and another spelling of its
    // path resolved, in words ("holds plate_1.png, which the run reads",
    // "is where the run writes --objects"); empty when none. For an output whose folder is replaced whole.
    QString fileInside(const QByteArray& folder, const QString& self) const;
    // An output of the run at `path` (the same existing file, or the same
    // absolute name) other than the one called `self`; empty when none.
    QString otherOutputAt(const QByteArray& path, std::uint64_t device, std::uint64_t inode, bool exists,
                          const QString& self) const;

private:
    // `path` absolute, its folder's links resolved.
    QByteArray absoluteName(const QByteArray& path) const;

    using FileId = std::pair<std::uint64_t, std::uint64_t>; // device, inode
    mutable QHash<QString, QString> m_canonicalFolders; // absolute folder -> its canonical path
    std::set<FileId> m_inputs;
    std::vector<QByteArray> m_inputNames;
    std::multimap<FileId, QString> m_outputFiles;
    std::multimap<QByteArray, QString> m_outputNames;
};

// Whether an output may be written at its name, and if not, why.
struct OutputVerdict {
    enum class Kind {
        Write,          // nothing there, or an earlier output of the same kind (or --overwrite allows it)
        NeedsOverwrite, // a regular file that only --overwrite may replace
        NotRegular,     // not a regular file (or a link to none): never replaced
        Never,          // never replaced: an input, a picture, another output of the run
    };
    Kind kind = Kind::Write;
    QString reason; // names the file and why, for standard error; empty for Write
    bool ok() const { return kind == Kind::Write; }
};

// The output target check every output option goes through before the run
// measures anything: may `path`, written by `option` (its name as typed,
// "--objects"), be created or replaced?
//
// Never, even with `overwrite`: a name that exists and is not a regular file
// (a pipe, a device such as /dev/null, a folder, a link to one, a link that
// leads nowhere); a file the run reads (`files`' inputs, compared by device
// and inode, so a link to a picture is that picture); another output of the
// same run (a marked picture named as the objects file); the file standard
// output goes to; and a picture (BMP, JPEG, PNG, TIFF by their first bytes)
// unless `kind` is MarkedPicture and it is a PNG.
// Written without a word: a name not taken, an empty file (nothing to
// lose), and a file of the option's own kind (`kind`): an objects CSV whose
// first line is the objects header, a settings JSON of ours, a calib.cfg of
// two numbers; never a marked picture or SVG, which only `overwrite`
// replaces.
// Any other regular file: only with `overwrite`, else NeedsOverwrite.
// Reads at most the first 4 KiB of an existing file; changes nothing.
// `self` is the output's name among `files`' outputs when it is not `option`
// (each marked picture has its own).
OutputVerdict checkOutputTarget(const QString& option, const QByteArray& path, OutputKind kind, bool overwrite,
                                const RunFiles& files, const QString& self = QString());

// Whether `path` names the standard output itself: "-", or one of the
// system's names for the descriptor (/dev/stdout, /dev/fd/1,
// /proc/self/fd/1), which must neither be opened anew (a pipe's name under
// /proc may be gone, a file would be truncated) nor replaced by a rename.
bool namesStandardOutput(const QString& path);

// A file that appears under its name only when complete: written into a new
// file beside the target and renamed over it by commit(), so a reader never
// sees half of it and a failed run leaves the old file whole (and no
// temporary file: destroyed before commit(), it removes its own; an
// interrupt removes it through report::removeTemporariesOnInterrupt()). A
// link is followed once, by open(): the file it then leads to is replaced,
// whatever the link becomes later. Every failure names the file and says
// the system's own words ("No space left on device").
class AtomicFile {
public:
    // With `files`, open() refuses a file the run reads or another of its
    // outputs (`self` this one's name among them) as the link resolves at
    // that moment; `files` must outlive open().
    explicit AtomicFile(QString path, const RunFiles* files = nullptr, QString self = QString());
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // An empty text, or why the file cannot be started.
    QString open();
    // False once any write failed; failure() then says why.
    bool write(const char* bytes, std::size_t count);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), std::size_t(bytes.size())); }
    // Flushes it to the disk and renames it into place: an empty text, or why not.
    QString commit();
    QString failure() const;
    // The temporary file's descriptor while it is open (-1 otherwise), for
    // a writer that seeks (libtiff); commit() still flushes and renames it.
    int descriptor() const { return m_fd; }
    // Bytes written so far (-1 when not open).
    std::int64_t length() const;
    // Cuts what was written after the first `length` bytes off again; false
    // (failure() says why) when the system refused.
    bool cutBackTo(std::int64_t length);

private:
    QString m_path;
    const RunFiles* m_files;
    QString m_self;
    int m_folder = -1;          // the folder the file is renamed into, its links resolved once
    QByteArray m_name;          // the name renamed over in m_folder (the link's end for a link)
    QByteArray m_temporary;     // its name in m_folder while it exists
    QByteArray m_temporaryPath; // the same by its full name
    int m_fd = -1;
    int m_error = 0;
    QString m_step; // what failed, when not a write
};

} // namespace picture_measurement
