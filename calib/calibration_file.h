#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace calib {

// The one place every route (window, batch program, Python, cluster) finds
// calib.cfg: inside the application directory. The directory is taken with
// or without a trailing separator, so a root ("/", "C:/") gives "/calib.cfg"
// and "C:/calib.cfg", never a doubled separator. An empty directory gives the
// bare name, which Qt resolves against the working directory.
// A build configured with -DSKOTULA_CALIB_FILE=<absolute path> (the Debian
// package's /etc/skotula/calib.cfg: programs in /usr/bin, where no changing
// file may live) gives that path instead, whatever the directory.
QString calibrationFilePath(const QString& applicationDirectory);

// Whether this build reads one fixed calibration file (see above), so that a
// route without an application directory still finds it.
bool calibrationFileIsFixed();

// Where calib.cfg is, as --help and the manual pages say it: "calib.cfg
// beside this program", or the fixed path.
QString calibrationFilePlace();

// What reading calib.cfg gave: the fields it found, in order (at most two:
// slope text, intercept text), and why it stopped short if it did.
struct CalibrationRead {
    QStringList fields;
    bool fileMissing = false; // no such name at all: the first run, not an error to report
    QString failure;          // empty when two fields were read
    // How many fields the file holds (in its first kCalibrationReadLimit
    // bytes). This program writes two; a file with more was made by hand,
    // perhaps with a decimal comma that split a number ("0,05 , -1,5").
    qsizetype fieldCount = 0;
    // For such a file: one sentence naming it, the count and the two fields
    // used, with the texts cleaned as printableText() does. Empty otherwise.
    QString extraFieldsNotice;
    bool ok() const { return failure.isEmpty() && fields.size() == 2; }
};

// A text from calib.cfg or a text box as quoted in a message or on standard
// error: control characters (a NUL and line breaks among them) shown as '?',
// so the text can neither cut nor split the line, and at most 80 characters
// followed by an ellipsis.
QString printableText(const QString& text);

// Only this much of calib.cfg is read: two calibration texts need a few dozen
// bytes, and a huge or endless file (a device, a file grown by mistake) must
// not be pulled into memory. A file whose first two fields end within this
// head reads normally however long it is, as anything after them is ignored
// anyway; one whose second field is still running at the limit is refused.
inline constexpr qsizetype kCalibrationReadLimit = 64 * 1024;

// Reads the first two fields of the file (the reading rules are on
// parseCalibrationFields), turning their bytes into text by the system's
// local 8-bit encoding. Never shows anything: a missing file, an unreadable
// one (a broken or looping link, a folder that may not be searched, a file
// that may not be opened), one that is not a regular file, one holding fewer
// than two fields, and one too large to hold a sensible line all come back as
// `failure`, with `fields` holding whatever complete fields were found. Only
// a name that does not exist at all is `fileMissing`.
CalibrationRead readCalibration(const QString& path);

// The part of readCalibration after the bytes are in memory: `head` is the
// start of the file, at most kCalibrationReadLimit bytes, and `fileIsLonger`
// says the file went on past it. `path` only names the file in reasons.
CalibrationRead calibrationFromBytes(QByteArrayView head, bool fileIsLonger, const QString& path);

// Replaces the file atomically with the one line of the two texts, each
// converted to the system's local 8-bit encoding: the line goes into a new
// file beside it, which is renamed over the old one only once it is wholly
// written. Returns an empty text on success, otherwise the reason (folder not
// writable, disk full, ...); the old file then stays whole, and nothing is
// left behind. Needs a folder the program may create files in: a writable
// calib.cfg in a read-only folder is not overwritten in place, as that could
// leave it half written.
// A name that exists and is not a regular file (a folder, a pipe, a device,
// or a link to one) is refused and left as it is.
QString writeCalibration(const QString& path, const QString& slopeText, const QString& interceptText);

} // namespace calib
