#include "calib/calibration_file.h"

#include "calib/calibration_line.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace calib {

namespace {

const QLatin1StringView kFileName("calib.cfg");

#ifndef SKOTULA_CALIB_FILE
#define SKOTULA_CALIB_FILE ""
#endif
// Set by the build (CMake cache option SKOTULA_CALIB_FILE); empty for the
// designed place beside the program.
constexpr char kFixedFile[] = SKOTULA_CALIB_FILE;

// A path for a message: native separators, control characters as '?' so a
// hostile name cannot break the line. Never shortened: the user needs it all.
QString shown(const QString& path)
{
    QString text = QDir::toNativeSeparators(path);
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u'?';
    }
    return text;
}

constexpr qsizetype kQuotedTextLength = 80;

// For a name QFileInfo does not see: empty when nothing by that name exists
// (the quiet first run), else why it cannot be reached. A broken or looping
// link, and a folder that may not be searched, are not a first run.
QString whyNotThere(const QString& path, const QFileInfo& info)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::stat(name.constData(), &status) == 0)
        return QString(); // came into being meanwhile; the open will tell
    const int error = errno;
    struct stat linkStatus {};
    const bool nameExists = ::lstat(name.constData(), &linkStatus) == 0;
    if (error == ELOOP)
        return QStringLiteral("it is a link that leads round in a loop");
    if ((error == ENOENT || error == ENOTDIR) && !nameExists)
        return QString();
    if (nameExists && S_ISLNK(linkStatus.st_mode) && error == ENOENT) {
        return QStringLiteral("it is a link to \"%1\", which does not exist")
            .arg(shown(info.symLinkTarget()));
    }
    return qt_error_string(error);
#else
    if (info.isSymLink())
        return QStringLiteral("it is a link to \"%1\", which does not exist").arg(shown(info.symLinkTarget()));
    return QString();
#endif
}

} // namespace

QString printableText(const QString& text)
{
    QString cleaned = text;
    for (QChar& c : cleaned) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u'?';
    }
    if (cleaned.size() <= kQuotedTextLength)
        return cleaned;
    qsizetype cut = kQuotedTextLength;
    // Never half a surrogate pair.
    if (cleaned.at(cut - 1).isHighSurrogate())
        --cut;
    return cleaned.first(cut) + QChar(0x2026);
}

bool calibrationFileIsFixed()
{
    return kFixedFile[0] != '\0';
}

QString calibrationFilePlace()
{
    return calibrationFileIsFixed() ? QString::fromUtf8(kFixedFile) : QStringLiteral("calib.cfg beside this program");
}

QString calibrationFilePath(const QString& applicationDirectory)
{
    if (calibrationFileIsFixed())
        return QString::fromUtf8(kFixedFile);
    const QString directory = QDir::fromNativeSeparators(applicationDirectory);
    if (directory.isEmpty())
        return kFileName;
    if (directory.endsWith(u'/'))
        return directory + kFileName;
    return directory + u'/' + kFileName;
}

CalibrationRead calibrationFromBytes(QByteArrayView head, bool fileIsLonger, const QString& path)
{
    CalibrationFields parsed = parseCalibrationFields(head);
    CalibrationRead result;
    // Counting on to the end of the head: only whether there are more than
    // two matters, and how many is what the user is told.
    const qsizetype fieldCount = parseCalibrationFields(head, kCalibrationReadLimit).fields.size();
    const bool lastFieldCut = fileIsLonger && parsed.lastFieldRanToEnd;
    if (lastFieldCut)
        parsed.fields.removeLast();
    for (const QByteArray& field : std::as_const(parsed.fields))
        result.fields.append(QString::fromLocal8Bit(field));

    if (lastFieldCut) {
        result.failure = QStringLiteral("The calibration file \"%1\" is too large: its slope and intercept "
                                        "do not end within its first %2 KiB.")
                             .arg(shown(path))
                             .arg(kCalibrationReadLimit / 1024);
    } else if (result.fields.isEmpty()) {
        result.failure = QStringLiteral("The calibration file \"%1\" is empty; it should hold the slope and "
                                        "the intercept.")
                             .arg(shown(path));
    } else if (result.fields.size() < 2) {
        result.failure = QStringLiteral("The calibration file \"%1\" holds only one value; it should hold "
                                        "the slope and the intercept.")
                             .arg(shown(path));
    }
    result.fieldCount = fieldCount;
    if (result.failure.isEmpty() && fieldCount > 2) {
        result.extraFieldsNotice =
            QStringLiteral("The calibration file \"%1\" holds %2 fields instead of the two this program writes "
                           "(a number with a decimal comma written without quotes splits in two). The first two "
                           "are used: slope \"%3\", intercept \"%4\".")
                .arg(shown(path))
                .arg(fileIsLonger ? QStringLiteral("%1 or more").arg(fieldCount) : QString::number(fieldCount))
                .arg(printableText(result.fields.at(0)), printableText(result.fields.at(1)));
    }
    return result;
}

CalibrationRead readCalibration(const QString& path)
{
    CalibrationRead result;
    const QFileInfo info(path);
    if (!info.exists()) {
        if (const QString reason = whyNotThere(path, info); !reason.isEmpty()) {
            result.failure = QStringLiteral("The calibration file \"%1\" could not be opened: %2.")
                                 .arg(shown(path), reason);
            return result;
        }
        result.fileMissing = true;
        result.failure = QStringLiteral("There is no calibration file \"%1\".").arg(shown(path));
        return result;
    }
    // Opening a named pipe for reading waits for a writer, and a directory or
    // device holds no calibration, so only a regular file is opened.
    if (!info.isFile()) {
        result.failure = QStringLiteral("The calibration file \"%1\" is not a regular file.").arg(shown(path));
        return result;
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.failure = QStringLiteral("The calibration file \"%1\" could not be opened: %2.")
                             .arg(shown(path), file.errorString());
        return result;
    }
    // One byte over the limit tells a file that ends exactly at it from a
    // longer one.
    QByteArray head = file.read(kCalibrationReadLimit + 1);
    if (head.isNull() && file.error() != QFileDevice::NoError) {
        result.failure = QStringLiteral("The calibration file \"%1\" could not be read: %2.")
                             .arg(shown(path), file.errorString());
        return result;
    }
    const bool fileIsLonger = head.size() > kCalibrationReadLimit;
    if (fileIsLonger)
        head.truncate(kCalibrationReadLimit);
    return calibrationFromBytes(head, fileIsLonger, path);
}

namespace {

QString saveFailure(const QString& path, const QString& reason)
{
    return QStringLiteral("The calibration could not be saved to \"%1\": %2.").arg(shown(path), reason);
}

// The file's owner, group and mode before it is replaced, so that a shared
// calib.cfg an administrator made writable for a group stays so.
struct FileOwnership {
    bool known = false;
#ifdef Q_OS_UNIX
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
#endif
};

FileOwnership ownershipOf(const QString& path)
{
    FileOwnership ownership;
#ifdef Q_OS_UNIX
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode)) {
        ownership.known = true;
        ownership.owner = status.st_uid;
        ownership.group = status.st_gid;
        ownership.mode = status.st_mode & 07777;
    }
#else
    Q_UNUSED(path);
#endif
    return ownership;
}

enum class Ownership { Keep, ModeOnly };

// Gives the new file the old one's owner, group and mode (or only the mode);
// false when this process may not (a user other than the owner cannot give a
// file away).
bool takeOver(QFileDevice& file, const FileOwnership& ownership, Ownership what)
{
#ifdef Q_OS_UNIX
    if (!ownership.known)
        return true;
    const int handle = file.handle();
    // The owner first: changing it clears the set-id bits, which the mode
    // then puts back.
    if (what == Ownership::Keep && (handle < 0 || ::fchown(handle, ownership.owner, ownership.group) != 0))
        return false;
    return handle >= 0 && ::fchmod(handle, ownership.mode) == 0;
#else
    Q_UNUSED(file);
    Q_UNUSED(ownership);
    Q_UNUSED(what);
    return true;
#endif
}

enum class Replaced { Yes, NotInThisFolder };

// The atomic way: a new file beside the old one, renamed over it once wholly
// written. NotInThisFolder when the folder takes no new file, or the new one
// could not be given what `what` asks of the old one's owner, group and
// mode; `failure` is set for every other failure.
Replaced replaceAtomically(const QString& path, const QByteArray& line, const FileOwnership& ownership,
                           Ownership what, QString& failure, QString& openError)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        openError = file.errorString();
        return Replaced::NotInThisFolder;
    }
    if (!takeOver(file, ownership, what)) {
        file.cancelWriting();
        openError = QStringLiteral("its owner and group could not be kept");
        return Replaced::NotInThisFolder;
    }
    // QSaveFile::commit() renames the new file over the old one even when
    // flushing its buffer wrote only part of the line (QTBUG-75077; a full
    // disk does that), so the flush is made and checked here first.
    if (file.write(line) != line.size() || !file.flush()) {
        const QString reason = file.error() != QFileDevice::NoError
                                   ? file.errorString()
                                   : QStringLiteral("only part of it could be written; the disk may be full");
        file.cancelWriting();
        failure = saveFailure(path, reason);
        return Replaced::Yes;
    }
    if (!file.commit())
        failure = saveFailure(path, file.errorString());
    return Replaced::Yes;
}

// A calib.cfg whose old content is larger than this is not a file this
// program wrote, and is not rewritten in place: its old bytes are held in
// memory to be put back on a failure.
constexpr qint64 kInPlaceOldSizeLimit = 1024 * 1024;

// Writes `bytes` as the whole file, through to the disk. Returns the reason
// on failure.
QString writeAllAt(QFile& file, const QByteArray& bytes)
{
    if (!file.seek(0) || file.write(bytes) != bytes.size() || !file.flush() || !file.resize(bytes.size())) {
        return file.error() != QFileDevice::NoError
                   ? file.errorString()
                   : QStringLiteral("only part of it could be written; the disk may be full");
    }
#ifdef Q_OS_UNIX
    if (::fsync(file.handle()) != 0)
        return qt_error_string(errno);
#endif
    return QString();
}

// For a folder that takes no new file but a calib.cfg that may be written:
// the line is written over the old bytes, read back and compared; should any
// step fail, the old bytes are written back. Owner, group and mode are the
// file's own throughout.
QString writeInPlace(const QString& path, const QByteArray& line, const QString& folderError)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        return QStringLiteral("The calibration could not be saved: \"%1\" could not be created in its "
                              "folder (%2), nor written where it stands (%3).")
            .arg(shown(path), folderError, file.errorString());
    }
    if (file.size() > kInPlaceOldSizeLimit)
        return saveFailure(path, QStringLiteral("its folder takes no new file (%1), and the file is too large to "
                                                "be rewritten in place safely")
                                     .arg(folderError));
    const QByteArray old = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return saveFailure(path, file.errorString());

    QString reason = writeAllAt(file, line);
    if (reason.isEmpty() && (!file.seek(0) || file.readAll() != line))
        reason = QStringLiteral("what was read back differs from what was written");
    if (reason.isEmpty())
        return QString();
    file.unsetError();
    if (const QString restoreFailure = writeAllAt(file, old); !restoreFailure.isEmpty()) {
        return QStringLiteral("The calibration could not be saved to \"%1\": %2. Putting its previous content "
                              "back failed as well (%3); the file may be damaged.")
            .arg(shown(path), reason, restoreFailure);
    }
    return saveFailure(path, reason);
}

} // namespace

QString writeCalibration(const QString& path, const QString& slopeText, const QString& interceptText)
{
    // Replacing a pipe or a device with a regular file would break what it
    // serves (a reader waiting on the pipe, /dev/null for everyone); writing
    // into it is no saving either. A link is judged by what it leads to.
    struct stat existing {};
    if (::stat(QFile::encodeName(path).constData(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        return QStringLiteral("The calibration could not be saved: \"%1\" is not a regular file.").arg(shown(path));
    }
    const QByteArray line = formatCalibrationLine(slopeText.toLocal8Bit(), interceptText.toLocal8Bit());
    const FileOwnership ownership = ownershipOf(path);

    QString failure;
    QString folderError;
    if (replaceAtomically(path, line, ownership, Ownership::Keep, failure, folderError) == Replaced::Yes)
        return failure;
    const QFileInfo info(path);
    if (info.exists() && info.isFile() && info.isWritable())
        return writeInPlace(path, line, folderError);
    // A folder this user may write, holding a file of someone else's that
    // this user may not: replacing it is how the program always saved there,
    // and saving under this user's name beats not saving.
    if (ownership.known
        && replaceAtomically(path, line, ownership, Ownership::ModeOnly, failure, folderError) == Replaced::Yes)
        return failure;
    if (!info.exists() || !info.isFile()) {
        return QStringLiteral("The calibration could not be saved: \"%1\" could not be created "
                              "in its folder: %2.")
            .arg(shown(path), folderError);
    }
    return writeInPlace(path, line, folderError);
}

} // namespace calib
