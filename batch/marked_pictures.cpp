#include "marked_pictures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <png.h>

#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace batch {

QString prepareMarkedFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        return QStringLiteral("%1: not a folder").arg(folder);
    if (!info.exists() && !QDir().mkpath(folder))
        return QStringLiteral("%1: cannot create the folder").arg(folder);
    const QFileInfo created(folder);
    if (!created.isWritable() || !created.isExecutable())
        return QStringLiteral("%1: cannot write into the folder: permission denied").arg(folder);
    return QString();
}

std::vector<MarkedTarget> planMarkedTargets(const std::vector<PictureEntry>& entries, const QString& folder)
{
    const QDir dir(folder);
    std::vector<MarkedTarget> targets(entries.size());
    QHash<QString, QString> takenBy; // marked file name -> the picture that has it
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].ok())
            continue;
        const QString name = QFileInfo(displayName(entries[i].path)).completeBaseName() + QStringLiteral(".marked.png");
        const QString target = dir.filePath(name);
        if (const auto earlier = takenBy.constFind(name); earlier != takenBy.cend()) {
            targets[i].clash = QStringLiteral("its marked picture %1 would have the same name as that of %2")
                                   .arg(target, *earlier);
        } else if (QFileInfo::exists(target)) {
            targets[i].clash = QStringLiteral("%1 already exists; not overwritten").arg(target);
        } else {
            takenBy.insert(name, displayName(entries[i].path));
            targets[i].path = target;
        }
    }
    return targets;
}

namespace {

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Renames without replacing: fails with EEXIST when `to` exists.
int renameWithoutReplacing(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a hard link fails on an existing name too.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

} // namespace

struct MarkedPngWriter::State {
    QString target;
    QByteArray partialName; // the temporary file, while it exists
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t nextRow = 0; // the first row not yet in the file
    // Rows ahead of their turn wait in a file of their own, unnamed, beside
    // the target (a bottom-up BMP gives all its rows before the top one), at
    // the offset of their row: memory stays one band whatever the height.
    int spill = -1;
    std::map<std::int64_t, std::int64_t> waiting; // first row -> rows, of the bands in the spill file
    std::vector<std::uint32_t> readBack; // one band of rows read back from the spill file
    std::string libraryError;

    ~State()
    {
        if (png)
            png_destroy_write_struct(&png, info ? &info : nullptr);
        if (file)
            std::fclose(file);
        if (spill >= 0)
            ::close(spill);
        if (!partialName.isEmpty())
            ::unlink(partialName.constData());
    }

    QString failure(const QString& what) const
    {
        const QString reason = libraryError.empty() ? systemReason(errno) : QString::fromStdString(libraryError);
        return QStringLiteral("cannot write %1: %2").arg(what, reason);
    }
};

namespace {

void onPngError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<MarkedPngWriter::State*>(png_get_error_ptr(png));
    state->libraryError = message;
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Rows into the PNG; false (libraryError set) when libpng failed. Nothing
// with a destructor lives across the setjmp.
bool writePngRows(MarkedPngWriter::State& state, const std::uint32_t* pixels, std::ptrdiff_t stride, std::int64_t count)
{
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    for (std::int64_t r = 0; r < count; ++r)
        png_write_row(state.png, reinterpret_cast<png_const_bytep>(pixels + r * stride));
    return true;
}

bool startPng(MarkedPngWriter::State& state)
{
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_init_io(state.png, state.file);
    png_set_IHDR(state.png, state.info, png_uint_32(state.width), png_uint_32(state.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(state.png, state.info);
    // The rows are 0xffRRGGBB words: in memory B, G, R, 0xff on a
    // little-endian machine, 0xff, R, G, B on a big-endian one.
    if constexpr (std::endian::native == std::endian::little) {
        png_set_bgr(state.png);
        png_set_filler(state.png, 0, PNG_FILLER_AFTER);
    } else {
        png_set_filler(state.png, 0, PNG_FILLER_BEFORE);
    }
    return true;
}

bool endPng(MarkedPngWriter::State& state)
{
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_write_end(state.png, nullptr);
    return true;
}

// The spill file: unnamed in the target's folder where the file system
// allows (so it never shows and goes away with the writer), else an unnamed
// temporary file elsewhere.
int openSpillFile(const QByteArray& folder)
{
#ifdef O_TMPFILE
    const int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    std::FILE* temporary = std::tmpfile();
    if (!temporary)
        return -1;
    const int fd2 = ::dup(::fileno(temporary));
    std::fclose(temporary);
    return fd2;
}

// All of `bytes` at `offset`; false (errno set) when the system refused.
bool writeAllAt(int fd, const void* data, std::size_t bytes, std::int64_t offset)
{
    const auto* from = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t done = ::pwrite(fd, from, bytes, off_t(offset));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        from += done;
        bytes -= std::size_t(done);
        offset += done;
    }
    return true;
}

bool readAllAt(int fd, void* data, std::size_t bytes, std::int64_t offset)
{
    auto* into = static_cast<char*>(data);
    while (bytes > 0) {
        const ssize_t done = ::pread(fd, into, bytes, off_t(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = EIO;
            return false;
        }
        into += done;
        bytes -= std::size_t(done);
        offset += done;
    }
    return true;
}

// Rows read back from the spill file a band of about this many bytes at a time.
constexpr std::int64_t kReadBackBytes = std::int64_t(4) << 20;

} // namespace

MarkedPngWriter::MarkedPngWriter() = default;
MarkedPngWriter::~MarkedPngWriter() = default;

QString MarkedPngWriter::start(const QString& target, std::int64_t width, std::int64_t height)
{
    m_state = std::make_unique<State>();
    State& state = *m_state;
    state.target = target;
    state.width = width;
    state.height = height;
    if (width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX)
        return QStringLiteral("cannot write %1: a PNG holds at most %2 pixels a side").arg(target).arg(PNG_UINT_31_MAX);

    // A name of our own beside the target, created exclusively with mode
    // 0666 that the umask narrows, as every program's output is.
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    thread_local std::mt19937_64 random{std::random_device{}()};
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        state.partialName = folder + "/.skotula-" + QByteArray::number(quint64(random()), 36) + ".png.part";
        fd = ::open(state.partialName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int error = errno;
        state.partialName.clear();
        return QStringLiteral("cannot write %1: %2").arg(target, systemReason(error));
    }
    state.file = ::fdopen(fd, "wb");
    if (!state.file) {
        ::close(fd);
        return state.failure(target);
    }
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onPngError, onPngWarning);
    if (state.png)
        state.info = png_create_info_struct(state.png);
    if (!state.png || !state.info || !startPng(state))
        return state.failure(target);
    return QString();
}

QString MarkedPngWriter::writeRows(std::int64_t firstRow, std::int64_t count, const std::uint32_t* pixels,
                                   std::ptrdiff_t stride)
{
    State& state = *m_state;
    const std::int64_t rowBytes = state.width * 4;
    if (firstRow != state.nextRow) {
        // Ahead of its turn: kept in the spill file until the rows above it
        // are written.
        if (state.spill < 0) {
            state.spill = openSpillFile(QFile::encodeName(QFileInfo(state.target).absolutePath()));
            if (state.spill < 0)
                return state.failure(state.target);
        }
        for (std::int64_t r = 0; r < count; ++r) {
            if (!writeAllAt(state.spill, pixels + r * stride, std::size_t(rowBytes), (firstRow + r) * rowBytes))
                return state.failure(state.target);
        }
        state.waiting[firstRow] = count;
        return QString();
    }
    if (!writePngRows(state, pixels, stride, count))
        return state.failure(state.target);
    state.nextRow += count;
    for (auto next = state.waiting.find(state.nextRow); next != state.waiting.end();
         next = state.waiting.find(state.nextRow)) {
        const std::int64_t last = next->first + next->second;
        state.waiting.erase(next);
        const std::int64_t bandRows = std::max<std::int64_t>(1, kReadBackBytes / rowBytes);
        while (state.nextRow < last) {
            const std::int64_t rows = std::min(bandRows, last - state.nextRow);
            state.readBack.resize(std::size_t(rows * state.width));
            if (!readAllAt(state.spill, state.readBack.data(), std::size_t(rows * rowBytes), state.nextRow * rowBytes)
                || !writePngRows(state, state.readBack.data(), state.width, rows))
                return state.failure(state.target);
            state.nextRow += rows;
        }
    }
    return QString();
}

QString MarkedPngWriter::finish()
{
    State& state = *m_state;
    if (state.nextRow != state.height || !endPng(state))
        return state.failure(state.target);
    std::FILE* file = std::exchange(state.file, nullptr);
    if (std::fflush(file) != 0 || std::ferror(file)) {
        const int error = errno;
        std::fclose(file);
        return QStringLiteral("cannot write %1: %2").arg(state.target, systemReason(error));
    }
    if (std::fclose(file) != 0)
        return state.failure(state.target);
    if (const int error = renameWithoutReplacing(state.partialName, QFile::encodeName(state.target)); error != 0) {
        if (error == EEXIST)
            return QStringLiteral("%1 already exists; not overwritten").arg(state.target);
        return QStringLiteral("cannot create %1: %2").arg(state.target, systemReason(error));
    }
    state.partialName.clear();
    m_state.reset();
    return QString();
}

} // namespace batch
