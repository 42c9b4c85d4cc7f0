/*
 * Decides whether a batch run may write an output at a given path, and writes outputs so that a
 * target is replaced in one step. RunFiles collects the run's inputs and planned outputs, both by
 * device and inode and by an absolute name whose folder links are resolved. checkOutputTarget asks
 * RunFiles about clashes, then reads the existing file's first bytes: pictures are refused, files
 * of the kind being written are replaced, and any other file needs --overwrite. AtomicFile must be
 * used as open(), then write() calls, then commit(); until commit succeeds, its destructor closes
 * and deletes the temporary file.
 */
#include "output_target.h"

#include "object_output.h"
#include "picture_paths.h"
#include "result_writer.h"

#include "report/report_writer.h"

#include "calib/calibration_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace batch {

namespace {

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString shown(const QByteArray& path) { return printablePath(shortenedName(displayName(path))); }

} // namespace

QByteArray RunFiles::absoluteName(const QByteArray& path) const
{
    // The folder's links resolved (the file itself may not exist yet), once
    // per folder: two spellings of one name become one text.
    const QFileInfo info(QFile::decodeName(path));
    const QString folder = info.absolutePath();
    auto known = m_canonicalFolders.constFind(folder);
    if (known == m_canonicalFolders.cend()) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        known = m_canonicalFolders.insert(folder, canonical.isEmpty() ? folder : canonical);
    }
    return QFile::encodeName(QDir(*known).filePath(info.fileName()));
}

namespace {

// The first bytes of a regular file, at most `limit`.
QByteArray headOf(const QByteArray& path, qint64 limit)
{
    // A file that cannot be opened gives an empty head, which matches no picture signature and no
    // header of this program.
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(limit);
}

bool isPng(const QByteArray& head) { return head.startsWith("\x89PNG\r\n\x1a\n"); }

// By the first bytes, as the decoders tell the formats apart.
bool isPicture(const QByteArray& head)
{
    // Only these signatures count as pictures, so a picture file with other leading bytes is
    // judged like any other file.
    return head.startsWith("BM") || head.startsWith("\xFF\xD8\xFF") || isPng(head)
           || head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4));
}

bool isCalibration(const QByteArray& path, const QByteArray& head)
{
    // Two numbers on a line: anything longer is someone's other file.
    if (head.size() > 256)
        return false;
    const calib::CalibrationRead read = calib::readCalibration(QFile::decodeName(path));
    if (!read.failure.isEmpty() || read.fieldCount != 2)
        return false;
    // Each field may have an optional sign, a "." or "," decimal separator, a leading separator
    // and an exponent, with spaces around it: "12,5" and "-.3e2" match, while "1,2,3" does not.
    static const QRegularExpression number(QStringLiteral(R"(^\s*[-+]?([0-9]+([.,][0-9]*)?|[.,][0-9]+)([eE][-+]?[0-9]+)?\s*$)"));
    return number.match(read.fields.value(0)).hasMatch() && number.match(read.fields.value(1)).hasMatch();
}

bool isOwnKind(OutputKind kind, const QByteArray& path, const QByteArray& head)
{
    switch (kind) {
    case OutputKind::ObjectsCsv: {
        // Earlier versions wrote the same first columns and fewer after them;
        // a run may add columns after them.
        static const QByteArray first = QByteArrayLiteral(
            "file,object,pixels,area_mm2,left,top,width,height,centroid_x,centroid_y,touches_edge,hole_pixels");
        // These are the two bytes right after the known columns. The header matches only when they
        // start with a comma (one more column follows) or are exactly CRLF.
        const QByteArray after = head.mid(first.size(), 2);
        return head.startsWith(first) && (after.startsWith(',') || after == "\r\n");
    }
    case OutputKind::LesionsCsv:
        return head.startsWith(lesionsCsvHeader());
    case OutputKind::ObjectsSettings:
        return head.startsWith(objectsSettingsFirstLine());
    case OutputKind::Calibration:
        return isCalibration(path, head);
    // A marked copy is never recognised as this program's own file, so replacing an existing
    // non-empty one always needs --overwrite.
    case OutputKind::MarkedPicture:
    case OutputKind::MarkedSvg:
        return false;
    case OutputKind::ReportPage:
        return head.startsWith(report::ReportWriter::signature());
    }
    return false;
}

QString kindName(OutputKind kind)
{
    switch (kind) {
    case OutputKind::ObjectsCsv:
        return QStringLiteral("an objects CSV of this program");
    case OutputKind::ObjectsSettings:
        return QStringLiteral("an objects settings file of this program");
    case OutputKind::Calibration:
        return QStringLiteral("a calibration file");
    case OutputKind::MarkedPicture:
    case OutputKind::MarkedSvg:
        return QStringLiteral("a marked copy");
    case OutputKind::ReportPage:
        return QStringLiteral("a review report of this program");
    case OutputKind::LesionsCsv:
        return QStringLiteral("a lesions CSV of this program");
    }
    return QString();
}

} // namespace

void RunFiles::addInput(const QByteArray& path)
{
    struct stat info {};
    // An empty path, or one that stat cannot reach, adds nothing. stat follows links, so a link
    // and the file it leads to share one id.
    if (!path.isEmpty() && ::stat(path.constData(), &info) == 0)
        m_inputs.emplace(std::uint64_t(info.st_dev), std::uint64_t(info.st_ino));
}

void RunFiles::addOutput(const QByteArray& path, const QString& what)
{
    // The name is always recorded, but the file id only when the file exists now; a file created
    // later is caught by its name.
    m_outputNames.emplace(absoluteName(path), what);
    struct stat info {};
    if (::stat(path.constData(), &info) == 0)
        m_outputFiles.emplace(FileId{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)}, what);
}

void RunFiles::addStandardOutput()
{
    struct stat info {};
    // Standard output is recorded only when it is a regular file, so that an output path naming
    // the same file is refused.
    if (::fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode))
        m_outputFiles.emplace(FileId{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)},
                              QStringLiteral("its standard output"));
}

bool RunFiles::isInput(std::uint64_t device, std::uint64_t inode) const
{
    return m_inputs.count({device, inode}) > 0;
}

// The result is the description of another output at the same file or name, or empty. Entries
// equal to `self` are skipped, so an output never clashes with its own registration. File ids are
// compared only when `exists` is true.
QString RunFiles::otherOutputAt(const QByteArray& path, std::uint64_t device, std::uint64_t inode, bool exists,
                                const QString& self) const
{
    if (exists) {
        const auto [from, to] = m_outputFiles.equal_range(FileId{device, inode});
        for (auto it = from; it != to; ++it)
            if (it->second != self)
                return it->second;
    }
    const auto [from, to] = m_outputNames.equal_range(absoluteName(path));
    for (auto it = from; it != to; ++it)
        if (it->second != self)
            return it->second;
    return QString();
}

OutputVerdict checkOutputTarget(const QString& option, const QByteArray& path, OutputKind kind, bool overwrite,
                                const RunFiles& files, const QString& self)
{
    // With no `self` given, the option text stands for this output in the clash check.
    const QString me = self.isEmpty() ? option : self;
    using Kind = OutputVerdict::Kind;
    const auto never = [&](const QString& why) {
        return OutputVerdict{Kind::Never, QStringLiteral("%1 %2: %3; never replaced").arg(option, shown(path), why)};
    };
    struct stat link {};
    if (::lstat(path.constData(), &link) != 0) {
        // Nothing there to replace (a missing name, or a path through a
        // file): writing it fails later with the system's words, if at all.
        if (const QString other = files.otherOutputAt(path, 0, 0, false, me); !other.isEmpty())
            return never(QStringLiteral("the run writes %1 there").arg(other));
        return {};
    }
    struct stat info {};
    const auto notRegular = [&](const QString& why) {
        return OutputVerdict{Kind::NotRegular,
                             QStringLiteral("%1 %2 is %3; not replaced").arg(option, shown(path), why)};
    };
    // stat follows links, so a failure here, after lstat succeeded, means the name is a link that
    // leads nowhere.
    if (::stat(path.constData(), &info) != 0)
        return notRegular(QStringLiteral("a link that leads nowhere"));
    if (!S_ISREG(info.st_mode))
        return notRegular(S_ISDIR(info.st_mode) ? QStringLiteral("a folder, not a regular file")
                                                : QStringLiteral("not a regular file (a pipe, a device or a socket)"));
    if (files.isInput(std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)))
        return never(QStringLiteral("the run reads it as an input"));
    if (const QString other =
            files.otherOutputAt(path, std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), true, me);
        !other.isEmpty())
        return never(QStringLiteral("the run writes %1 there").arg(other));
    // An empty file holds nothing to lose (a name made ready with mktemp).
    if (info.st_size == 0)
        return {};
    const QByteArray head = headOf(path, 4096);
    // A PNG is not refused when a marked picture is being written. Even so, isOwnKind is false for
    // marked pictures, so the PNG is replaced only with --overwrite.
    if (isPicture(head) && !(kind == OutputKind::MarkedPicture && isPng(head)))
        return never(QStringLiteral("a picture"));
    // A file of the kind being written is replaced without --overwrite. With --overwrite, any
    // regular file that is not a picture and no other part of the run uses is replaced.
    if (isOwnKind(kind, path, head) || overwrite)
        return {};
    return {Kind::NeedsOverwrite, QStringLiteral("%1 %2: already exists and is not %3; not replaced (see --overwrite)")
                                      .arg(option, shown(path), kindName(kind))};
}

bool namesStandardOutput(const QString& path)
{
    // Only these exact spellings name standard output.
    return path == QLatin1String("-") || path == QLatin1String("/dev/stdout") || path == QLatin1String("/dev/fd/1")
           || path == QLatin1String("/proc/self/fd/1");
}

AtomicFile::AtomicFile(QString path) : m_path(std::move(path)) {}

AtomicFile::~AtomicFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_temporary.isEmpty())
        ::unlink(m_temporary.constData());
}

QString AtomicFile::failure() const
{
    const QString name = printablePath(shortenedName(m_path));
    if (!m_step.isEmpty())
        return QStringLiteral("cannot write %1: %2: %3").arg(name, m_step, systemReason(m_error));
    return QStringLiteral("cannot write %1: %2").arg(name, systemReason(m_error));
}

QString AtomicFile::open()
{
    m_target = QFile::encodeName(m_path);
    struct stat link {};
    // When realpath fails, the link's own name stays the target, and the rename replaces the link
    // itself.
    if (::lstat(m_target.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // The file the link leads to is replaced; the link stays.
        char* resolved = ::realpath(m_target.constData(), nullptr);
        if (resolved) {
            m_target = resolved;
            std::free(resolved);
        }
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(m_target)).absolutePath());
    thread_local std::mt19937_64 random{std::random_device{}()};
    // Up to 100 random names are tried, each created exclusively with mode 0666 as the umask
    // narrows it. The loop stops at the first error other than EEXIST.
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_temporary = folder + "/.skotula-" + QByteArray::number(quint64(random()), 36) + ".part";
        m_fd = ::open(m_temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        m_error = errno;
        m_temporary.clear();
        m_step = QStringLiteral("cannot create a file in its folder");
        return failure();
    }
    // A file replaced keeps its mode (less the umask's reach: never wider).
    struct stat old {};
    if (::stat(m_target.constData(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(m_fd, old.st_mode & 07777);
    return QString();
}

// After the first failure, every later write returns false and commit() reports that saved error.
// Short writes and EINTR are retried until every byte is written.
bool AtomicFile::write(const char* bytes, std::size_t count)
{
    if (m_fd < 0 || m_error != 0)
        return false;
    while (count > 0) {
        const ssize_t done = ::write(m_fd, bytes, count);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            m_error = errno;
            return false;
        }
        bytes += done;
        count -= std::size_t(done);
    }
    return true;
}

QString AtomicFile::commit()
{
    if (m_fd < 0 || m_error != 0)
        return failure();
    // Some file systems report a full disk only here.
    if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
        m_error = errno;
        return failure();
    }
    // m_fd is cleared before the close, so the destructor never closes it again. On any failure
    // below, m_temporary is still set, so the destructor deletes the temporary file.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0) {
        m_error = errno;
        return failure();
    }
    // Something other than a file that appeared there while the run went on
    // (a pipe, a folder) is left as it is.
    struct stat now {};
    // When lstat finds nothing, the rename goes ahead. A link that appeared since open() is not a
    // regular file and is refused here.
    if (::lstat(m_target.constData(), &now) == 0 && !S_ISREG(now.st_mode)) {
        m_error = EEXIST;
        m_step = QStringLiteral("something other than a regular file took its name");
        return failure();
    }
    // The temporary file sits in the target's folder, so this rename replaces the target in one
    // step and a reader sees either the old file or the complete new one.
    if (::rename(m_temporary.constData(), m_target.constData()) != 0) {
        m_error = errno;
        m_step = QStringLiteral("cannot put it in place");
        return failure();
    }
    m_temporary.clear();
    return QString();
}

} // namespace batch
