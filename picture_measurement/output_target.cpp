#include "output_target.h"

#include "object_output.h"
#include "picture_paths.h"

#include "report/own_temporaries.h"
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

namespace picture_measurement {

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
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(limit);
}

bool isSystemFolder(const QByteArray& folder)
{
    for (const QByteArray system : {QByteArrayLiteral("/dev"), QByteArrayLiteral("/proc"), QByteArrayLiteral("/sys")})
        if (folder == system || folder.startsWith(system + '/'))
            return true;
    return false;
}

// The folder `path` is in, absolute, its links resolved where it exists.
QByteArray resolvedFolder(const QByteArray& path)
{
    QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
    if (char* real = ::realpath(folder.constData(), nullptr)) {
        folder = real;
        std::free(real);
    }
    return folder;
}

bool isPng(const QByteArray& head) { return head.startsWith("\x89PNG\r\n\x1a\n"); }

// By the first bytes, as the decoders tell the formats apart.
bool isPicture(const QByteArray& head)
{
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
        const QByteArray after = head.mid(first.size(), 2);
        return head.startsWith(first) && (after.startsWith(',') || after == "\r\n");
    }
    case OutputKind::LesionsCsv:
        return head.startsWith(lesionsCsvHeader());
    case OutputKind::SplitLog:
        return head.startsWith(splitLogHeader(false)) || head.startsWith(splitLogHeader(true));
    case OutputKind::ObjectsSettings:
        return head.startsWith(objectsSettingsFirstLine());
    case OutputKind::Calibration:
        return isCalibration(path, head);
    case OutputKind::MarkedPicture:
    case OutputKind::MarkedSvg:
    case OutputKind::LabelPicture:
    case OutputKind::GeoJson:
    case OutputKind::RoiSet:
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
    case OutputKind::SplitLog:
        return QStringLiteral("a split log of this program");
    case OutputKind::LabelPicture:
    case OutputKind::GeoJson:
    case OutputKind::RoiSet:
        return QStringLiteral("an export of the objects");
    }
    return QString();
}

} // namespace

void RunFiles::addInput(const QByteArray& path)
{
    struct stat info {};
    if (!path.isEmpty() && ::stat(path.constData(), &info) == 0) {
        m_inputs.emplace(std::uint64_t(info.st_dev), std::uint64_t(info.st_ino));
        m_inputNames.push_back(path);
    }
}

void RunFiles::addOutput(const QByteArray& path, const QString& what)
{
    m_outputNames.emplace(absoluteName(path), what);
    struct stat info {};
    if (::stat(path.constData(), &info) == 0)
        m_outputFiles.emplace(FileId{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)}, what);
}

void RunFiles::addStandardOutput()
{
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode))
        m_outputFiles.emplace(FileId{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)},
                              QStringLiteral("its standard output"));
    // Standard error's file holds the run's own messages.
    if (::fstat(STDERR_FILENO, &info) == 0 && S_ISREG(info.st_mode))
        m_outputFiles.emplace(FileId{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)},
                              QStringLiteral("its standard error"));
}

bool RunFiles::isInput(std::uint64_t device, std::uint64_t inode) const
{
    return m_inputs.count({device, inode}) > 0;
}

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

QString RunFiles::fileInside(const QByteArray& folder, const QString& self) const
{
    // Every name as the links lead: an existing file by its canonical path
    // (a link to a file in the folder is in it), a name still to be made by
    // its folder's.
    const auto resolved = [this](const QByteArray& path) {
        const QString canonical = QFileInfo(QFile::decodeName(path)).canonicalFilePath();
        return canonical.isEmpty() ? absoluteName(path) : QFile::encodeName(canonical);
    };
    const QByteArray root = resolved(folder);
    const auto inside = [&](const QByteArray& path) {
        const QByteArray name = resolved(path);
        return name == root || (name.startsWith(root) && name.at(root.size()) == '/');
    };
    for (const QByteArray& input : m_inputNames)
        if (inside(input))
            return QStringLiteral("holds %1, which the run reads").arg(shown(input));
    for (const auto& [name, what] : m_outputNames)
        if (what != self && inside(name))
            return QStringLiteral("is where the run writes %1").arg(what);
    return QString();
}

OutputVerdict checkOutputTarget(const QString& option, const QByteArray& path, OutputKind kind, bool overwrite,
                                const RunFiles& files, const QString& self)
{
    const QString me = self.isEmpty() ? option : self;
    using Kind = OutputVerdict::Kind;
    const auto never = [&](const QString& why) {
        return OutputVerdict{Kind::Never, QStringLiteral("%1 %2: %3; never replaced").arg(option, shown(path), why)};
    };
    // /dev/stderr, /dev/fd/2 and /proc/self/fd/2 lead to whatever standard
    // error is: never replaced, nor anything made beside them.
    const QString systemName = QStringLiteral("a name of the system's (/dev, /proc, /sys)");
    struct stat link {};
    if (::lstat(path.constData(), &link) != 0) {
        // Nothing there to replace (a missing name, or a path through a
        // file): writing it fails later with the system's words, if at all.
        if (const QString other = files.otherOutputAt(path, 0, 0, false, me); !other.isEmpty())
            return never(QStringLiteral("the run writes %1 there").arg(other));
        if (isSystemFolder(resolvedFolder(path)))
            return never(systemName);
        return {};
    }
    struct stat info {};
    const auto notRegular = [&](const QString& why) {
        return OutputVerdict{Kind::NotRegular,
                             QStringLiteral("%1 %2 is %3; not replaced").arg(option, shown(path), why)};
    };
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
    if (isSystemFolder(resolvedFolder(path)))
        return never(systemName);
    // An empty file holds nothing to lose (a name made ready with mktemp).
    if (info.st_size == 0)
        return {};
    const QByteArray head = headOf(path, 4096);
    const bool isTiff = head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4));
    if (isPicture(head) && !(kind == OutputKind::MarkedPicture && isPng(head))
        && !(kind == OutputKind::LabelPicture && isTiff && overwrite))
        return never(QStringLiteral("a picture"));
    if (isOwnKind(kind, path, head) || overwrite)
        return {};
    return {Kind::NeedsOverwrite, QStringLiteral("%1 %2: already exists and is not %3; not replaced (see --overwrite)")
                                      .arg(option, shown(path), kindName(kind))};
}

bool namesStandardOutput(const QString& path)
{
    return path == QLatin1String("-") || path == QLatin1String("/dev/stdout") || path == QLatin1String("/dev/fd/1")
           || path == QLatin1String("/proc/self/fd/1");
}

AtomicFile::AtomicFile(QString path, const RunFiles* files, QString self)
    : m_path(std::move(path)), m_files(files), m_self(std::move(self))
{
}

AtomicFile::~AtomicFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_temporary.isEmpty()) {
        ::unlinkat(m_folder, m_temporary.constData(), 0);
        report::forgetTemporary(m_temporaryPath);
    }
    if (m_folder >= 0)
        ::close(m_folder);
}

QString AtomicFile::failure() const
{
    const QString name = printablePath(shortenedName(m_path));
    if (!m_step.isEmpty() && m_error == 0)
        return QStringLiteral("cannot write %1: %2").arg(name, m_step);
    if (!m_step.isEmpty())
        return QStringLiteral("cannot write %1: %2: %3").arg(name, m_step, systemReason(m_error));
    return QStringLiteral("cannot write %1: %2").arg(name, systemReason(m_error));
}

QString AtomicFile::open()
{
    // The name is resolved once, here: the folder the file ends up in is
    // held open and everything after (the check, the temporary file, the
    // rename) happens in it by the file's own name there. A link swapped
    // while the run goes on (to an input, say) then changes nothing: the
    // name is never followed again.
    const QByteArray named = QFile::encodeName(m_path);
    QByteArray resolved;
    if (char* real = ::realpath(named.constData(), nullptr)) {
        resolved = real;
        std::free(real);
    } else {
        // Not there yet: its folder's links resolved, the name as given.
        const QFileInfo info(QFile::decodeName(named));
        QByteArray folder = QFile::encodeName(info.absolutePath());
        if (char* real = ::realpath(folder.constData(), nullptr)) {
            folder = real;
            std::free(real);
        }
        resolved = folder + '/' + QFile::encodeName(info.fileName());
    }
    const qsizetype slash = resolved.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? resolved.left(slash) : QByteArray("/");
    m_name = resolved.mid(slash + 1);
    // Nothing is ever made under the system's own trees (/dev/stderr's
    // ".json" beside it, a name under /proc), by the name given or the
    // one it leads to.
    if (isSystemFolder(QFile::encodeName(QFileInfo(m_path).absolutePath())) || isSystemFolder(folder)) {
        m_step = QStringLiteral("a name of the system's (/dev, /proc, /sys); never replaced");
        return failure();
    }
    m_folder = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_folder < 0) {
        m_error = errno;
        m_step = QStringLiteral("cannot open its folder");
        return failure();
    }
    struct stat old {};
    const bool exists = ::fstatat(m_folder, m_name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        m_step = QStringLiteral("not a regular file; not replaced");
        return failure();
    }
    if (exists && m_files) {
        if (m_files->isInput(std::uint64_t(old.st_dev), std::uint64_t(old.st_ino))) {
            m_step = QStringLiteral("the run reads it as an input; never replaced");
            return failure();
        }
        const QString other = m_files->otherOutputAt(resolved, std::uint64_t(old.st_dev), std::uint64_t(old.st_ino),
                                                     true, m_self);
        if (!other.isEmpty()) {
            m_step = QStringLiteral("the run writes %1 there; never replaced").arg(other);
            return failure();
        }
    }
    report::removeStaleTemporaries(folder);
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        const QByteArray path = report::ownTemporaryName(folder, ".part");
        const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
        const bool made = report::createTemporary(path, [&] {
            m_fd = ::openat(m_folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            return m_fd >= 0;
        });
        if (made) {
            m_temporary = name;
            m_temporaryPath = path;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (m_fd < 0) {
        m_error = errno;
        m_step = QStringLiteral("cannot create a file in its folder");
        return failure();
    }
    // A file replaced keeps its mode (less the umask's reach: never wider).
    if (exists)
        ::fchmod(m_fd, old.st_mode & 07777);
    return QString();
}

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

std::int64_t AtomicFile::length() const { return m_fd < 0 ? -1 : std::int64_t(::lseek(m_fd, 0, SEEK_CUR)); }

bool AtomicFile::cutBackTo(std::int64_t length)
{
    if (m_fd < 0)
        return false;
    if (::ftruncate(m_fd, off_t(length)) != 0 || ::lseek(m_fd, off_t(length), SEEK_SET) < 0) {
        m_error = errno;
        return false;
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
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0) {
        m_error = errno;
        return failure();
    }
    // Something other than a file that appeared there while the run went on
    // (a pipe, a folder) is left as it is; a link there is a name of its
    // own, replaced as a file would be, its target untouched.
    struct stat now {};
    if (::fstatat(m_folder, m_name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(now.st_mode)
        && !S_ISLNK(now.st_mode)) {
        m_error = EEXIST;
        m_step = QStringLiteral("something other than a regular file took its name");
        return failure();
    }
    if (::renameat(m_folder, m_temporary.constData(), m_folder, m_name.constData()) != 0) {
        m_error = errno;
        m_step = QStringLiteral("cannot put it in place");
        return failure();
    }
    report::forgetTemporary(m_temporaryPath);
    m_temporary.clear();
    return QString();
}

} // namespace picture_measurement
