#include "marked_pictures.h"

#include "picture_paths.h"

#include "report/own_temporaries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace batch {

QString prepareMarkedFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        return QStringLiteral("%1: not a folder").arg(printablePath(shortenedName(folder)));
    if (!info.exists() && !QDir().mkpath(folder))
        return QStringLiteral("%1: cannot create the folder").arg(printablePath(shortenedName(folder)));
    const QFileInfo created(folder);
    if (!created.isWritable() || !created.isExecutable())
        return QStringLiteral("%1: cannot write into the folder: permission denied")
            .arg(printablePath(shortenedName(folder)));
    return QString();
}

QString markedFileName(const QString& picture)
{
    return QFileInfo(picture).fileName() + QStringLiteral(".marked.png");
}

std::vector<MarkedTarget> planMarkedTargets(const std::vector<PictureEntry>& entries, const QString& folder,
                                            bool overwrite, bool pages)
{
    const QDir dir(folder);
    std::vector<MarkedTarget> targets(entries.size());
    QHash<QString, QString> takenBy; // marked file name -> the picture that has it
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].ok())
            continue;
        QString name = markedFileName(pages ? displayName(entries[i].path) + QStringLiteral(".page-%1").arg(entries[i].page)
                                            : displayName(entries[i].path));
        if (!entries[i].subfolder.isEmpty())
            name = displayName(entries[i].subfolder) + u'/' + name;
        const QString target = dir.filePath(name);
        targets[i].overwrite = overwrite;
        if (const auto earlier = takenBy.constFind(name); earlier != takenBy.cend()) {
            targets[i].clash = QStringLiteral("its marked picture %1 would have the same name as that of %2")
                                   .arg(shortenedName(target), shortenedName(*earlier));
        } else if (!overwrite && QFileInfo::exists(target)) {
            targets[i].clash = QStringLiteral("%1 already exists; not overwritten (see --overwrite)")
                                   .arg(shortenedName(target));
        } else {
            takenBy.insert(name, displayName(entries[i].path));
            targets[i].path = target;
        }
    }
    return targets;
}

namespace {

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

struct MarkedPngWriter::State {
    QString target;
    bool overwrite = false;
    int fd = -1; // the PNG, unnamed until finish() links it in
    QByteArray partialName; // where the system has no unnamed files: the temporary name, while it exists
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t nextRow = 0; // the first row not yet in the file
    // Compressed bytes on their way to the file, written in large pieces.
    std::vector<unsigned char> output;
    int writeError = 0; // errno of the write that failed
    // Rows ahead of their turn wait in a file of their own, unnamed, beside
    // the target (a bottom-up BMP gives all its rows before the top one), at
    // the offset of their row: memory stays one band whatever the height.
    int spill = -1;
    std::map<std::int64_t, std::int64_t> waiting; // first row -> rows, of the bands in the spill file
    std::vector<std::uint32_t> readBack; // one band of rows read back from the spill file
    std::vector<unsigned char> rgbRow; // a row as the PNG holds it: red, green, blue bytes
    std::string libraryError;

    // The bands on their way to the compressing thread, which alone touches
    // the PNG (and the spill file) once it runs.
    struct QueuedBand {
        std::int64_t firstRow = 0;
        std::int64_t count = 0;
        std::vector<std::uint32_t> pixels; // `count` rows, `width` apart
    };
    std::thread compressor;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QueuedBand> queue;
    std::vector<std::vector<std::uint32_t>> spareBuffers;
    bool closing = false;
    bool compressesInline = false; // when no thread could be started
    QString queuedFailure; // the first failure of the compressing thread

    void compressQueuedBands();
    // Lets the compressing thread finish the queued bands (or drops them)
    // and waits for it.
    void stopCompressing(bool discard);

    ~State()
    {
        stopCompressing(true);
        if (png)
            png_destroy_write_struct(&png, info ? &info : nullptr);
        if (fd >= 0)
            ::close(fd);
        if (spill >= 0)
            ::close(spill);
        if (!partialName.isEmpty()) {
            ::unlink(partialName.constData());
            report::forgetTemporary(partialName);
        }
    }

    // What went wrong, naming the file: the system's own words when a write
    // or a call failed.
    QString failure() const
    {
        QString reason;
        if (writeError != 0)
            reason = systemReason(writeError);
        else if (!libraryError.empty())
            reason = QString::fromStdString(libraryError);
        else
            reason = systemReason(errno);
        return QStringLiteral("cannot write %1: %2").arg(shortenedName(target), reason);
    }
};

namespace {

constexpr std::size_t kOutputBytes = std::size_t(1) << 20;

void onPngError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<MarkedPngWriter::State*>(png_get_error_ptr(png));
    state->libraryError = message;
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// All of `bytes`; false (errno set) when the system refused.
bool writeAll(int fd, const unsigned char* from, std::size_t bytes)
{
    while (bytes > 0) {
        const ssize_t done = ::write(fd, from, bytes);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        from += done;
        bytes -= std::size_t(done);
    }
    return true;
}

bool flushOutput(MarkedPngWriter::State& state)
{
    if (state.writeError != 0)
        return false;
    if (!writeAll(state.fd, state.output.data(), state.output.size())) {
        state.writeError = errno;
        return false;
    }
    state.output.clear();
    return true;
}

// libpng's own writer reports a full disk only as "Write Error": this one
// keeps what the system said.
void onPngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto& state = *static_cast<MarkedPngWriter::State*>(png_get_io_ptr(png));
    state.output.insert(state.output.end(), data, data + length);
    if (state.output.size() >= kOutputBytes && !flushOutput(state))
        png_error(png, "write failed");
}

void onPngFlush(png_structp) {}

// A row of 0xffRRGGBB words as the PNG's red, green, blue bytes: a loop the
// compiler vectorises, where libpng's own transforms (png_set_bgr and
// png_set_filler) take a byte at a time in two passes.
void packRgb(const std::uint32_t* pixels, std::int64_t width, unsigned char* rgb)
{
    for (std::int64_t x = 0; x < width; ++x) {
        const std::uint32_t pixel = pixels[x];
        rgb[3 * x] = static_cast<unsigned char>(pixel >> 16);
        rgb[3 * x + 1] = static_cast<unsigned char>(pixel >> 8);
        rgb[3 * x + 2] = static_cast<unsigned char>(pixel);
    }
}

// Rows into the PNG; false (libraryError set) when libpng failed. Nothing
// with a destructor lives across the setjmp.
bool writePngRows(MarkedPngWriter::State& state, const std::uint32_t* pixels, std::ptrdiff_t stride, std::int64_t count)
{
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    for (std::int64_t r = 0; r < count; ++r) {
        packRgb(pixels + r * stride, state.width, state.rgbRow.data());
        png_write_row(state.png, state.rgbRow.data());
    }
    return true;
}

// Pixels per metre for a PNG's pHYs, from dots per inch.
png_uint_32 pixelsPerMetre(double dpi) { return png_uint_32(std::lround(dpi / decoding::kMetresPerInch)); }

bool startPng(MarkedPngWriter::State& state, const decoding::PictureHeader& header)
{
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_set_write_fn(state.png, &state, onPngWrite, onPngFlush);
    png_set_IHDR(state.png, state.info, png_uint_32(state.width), png_uint_32(state.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (header.dpiX > 0 && header.dpiY > 0 && header.dpiX < 1e9 && header.dpiY < 1e9)
        png_set_pHYs(state.png, state.info, pixelsPerMetre(header.dpiX), pixelsPerMetre(header.dpiY),
                     PNG_RESOLUTION_METER);
    // Chosen by measuring a 24-megapixel scan with grain (bench/batch's
    // marked_bench): no filter and the fastest deflate level took 2.3 times
    // the decode's processor time and gave the smallest file of the choices
    // (8 MB); Sub took 2.9, Paeth 3.7, and libpng's default (all five
    // filters tried on every row, level 6) 7.8 for a file a fifth larger.
    png_set_filter(state.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(state.png, 1);
    png_write_info(state.png, state.info);
    return true;
}

bool endPng(MarkedPngWriter::State& state)
{
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_write_end(state.png, nullptr);
    return true;
}

// An unnamed file in `folder` (gone when closed, whatever ends the process);
// -1 with errno when the system or the file system has none.
int openUnnamedFile(const QByteArray& folder, int flags)
{
#ifdef O_TMPFILE
    return ::open(folder.constData(), O_TMPFILE | flags | O_CLOEXEC, 0666);
#else
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// Whether a failed O_TMPFILE means the file system has no unnamed files
// rather than that the folder cannot take files.
bool lacksUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// The spill file: unnamed in the target's folder where the file system
// allows (so it never shows and goes away with the writer), else an unnamed
// temporary file elsewhere.
int openSpillFile(const QByteArray& folder)
{
    const int fd = openUnnamedFile(folder, O_RDWR);
    if (fd >= 0)
        return fd;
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

// Bands waiting for the compressing thread at most: a few megabytes.
constexpr std::size_t kQueuedBands = 8;

// Rows read back from the spill file a band of about this many bytes at a time.
constexpr std::int64_t kReadBackBytes = std::int64_t(4) << 20;


// Gives the finished file `fd` (unnamed) or `partialName` the name `to`,
// replacing a regular file there only when `overwrite`. 0 or the errno.
int linkIntoPlace(int fd, const QByteArray& partialName, const QByteArray& to, bool overwrite)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(to)).absolutePath());
    if (overwrite) {
        struct stat existing {};
        if (::stat(to.constData(), &existing) == 0 && !S_ISREG(existing.st_mode))
            return EEXIST;
    }
    // An unnamed file gets a name through /proc (any user), else through
    // AT_EMPTY_PATH (which needs a privilege) where /proc is not mounted.
    const auto linkUnnamed = [fd](const QByteArray& name) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0)
            return errno;
        return ::linkat(fd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH) == 0 ? 0 : errno;
    };
    QByteArray named = partialName;
    if (named.isEmpty()) {
        if (!overwrite)
            return linkUnnamed(to);
        // link() never replaces: a name of our own for the moment before
        // rename() puts it in place of the old file.
        // Named as this process's own, and removed on an interrupt.
        int error = EEXIST;
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
            named = report::ownTemporaryName(folder, ".png.part");
            if (report::createTemporary(named, [&] { return (error = linkUnnamed(named)) == 0; }))
                error = 0;
        }
        if (error != 0)
            return error;
        const bool placed = ::rename(named.constData(), to.constData()) == 0;
        const int renameError = errno;
        if (!placed)
            ::unlink(named.constData());
        report::forgetTemporary(named);
        return placed ? 0 : renameError;
    }
    if (overwrite) {
        if (::rename(named.constData(), to.constData()) == 0)
            return 0;
        const int error = errno;
        ::unlink(named.constData());
        return error;
    }
    if (::renameat2(AT_FDCWD, named.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a hard link fails on an existing name too.
    if (::link(named.constData(), to.constData()) != 0)
        return errno;
    ::unlink(named.constData());
    return 0;
}

} // namespace

MarkedPngWriter::MarkedPngWriter(bool overwrite) : m_overwrite(overwrite) {}
MarkedPngWriter::~MarkedPngWriter() = default;

QString MarkedPngWriter::start(const QString& target, const decoding::PictureHeader& header)
{
    m_state = std::make_unique<State>();
    State& state = *m_state;
    state.target = target;
    state.overwrite = m_overwrite;
    state.width = header.width;
    state.height = header.height;
    if (header.width > PNG_UINT_31_MAX || header.height > PNG_UINT_31_MAX)
        return QStringLiteral("cannot write %1: a PNG holds at most %2 pixels a side")
            .arg(shortenedName(target))
            .arg(PNG_UINT_31_MAX);

    const QString folderName = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folderName))
        return QStringLiteral("cannot create the folder %1").arg(shortenedName(folderName));
    const QByteArray folder = QFile::encodeName(folderName);
    state.fd = openUnnamedFile(folder, O_WRONLY);
    if (state.fd < 0 && lacksUnnamedFiles(errno)) {
        // A name of this process's own beside the target, created
        // exclusively: removed on an interrupt, and after SIGKILL by the
        // next run writing there (which removes those of runs now gone).
        report::removeStaleTemporaries(folder);
        for (int attempt = 0; attempt < 100 && state.fd < 0; ++attempt) {
            const QByteArray name = report::ownTemporaryName(folder, ".png.part");
            if (report::createTemporary(name, [&] {
                    state.fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                    return state.fd >= 0;
                }))
                state.partialName = name;
            else if (errno != EEXIST)
                break;
        }
    }
    if (state.fd < 0) {
        state.writeError = errno;
        return state.failure();
    }
    state.output.reserve(kOutputBytes + 65536);
    try {
        state.rgbRow.resize(std::size_t(header.width) * 3);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("cannot write %1: not enough memory").arg(shortenedName(target));
    }
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onPngError, onPngWarning);
    if (state.png)
        state.info = png_create_info_struct(state.png);
    if (!state.png || !state.info || !startPng(state, header))
        return state.failure();
    return QString();
}

namespace {

QString writeRowsUnguarded(MarkedPngWriter::State& state, std::int64_t firstRow, std::int64_t count,
                           const std::uint32_t* pixels, std::ptrdiff_t stride)
{
    const std::int64_t rowBytes = state.width * 4;
    if (firstRow != state.nextRow) {
        // Ahead of its turn: kept in the spill file until the rows above it
        // are written.
        if (state.spill < 0) {
            state.spill = openSpillFile(QFile::encodeName(QFileInfo(state.target).absolutePath()));
            if (state.spill < 0)
                return state.failure();
        }
        for (std::int64_t r = 0; r < count; ++r) {
            if (!writeAllAt(state.spill, pixels + r * stride, std::size_t(rowBytes), (firstRow + r) * rowBytes))
                return state.failure();
        }
        state.waiting[firstRow] = count;
        return QString();
    }
    if (!writePngRows(state, pixels, stride, count))
        return state.failure();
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
                return state.failure();
            state.nextRow += rows;
        }
    }
    return QString();
}

// On the compressing thread or inside a decoder: nothing may throw from here.
QString writeRowsNow(MarkedPngWriter::State& state, std::int64_t firstRow, std::int64_t count,
                     const std::uint32_t* pixels, std::ptrdiff_t stride)
{
    try {
        return writeRowsUnguarded(state, firstRow, count, pixels, stride);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("cannot write %1: not enough memory").arg(shortenedName(state.target));
    }
}

} // namespace

void MarkedPngWriter::State::compressQueuedBands()
{
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return !queue.empty() || closing; });
        if (queue.empty())
            return;
        QueuedBand band = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        QString failure = writeRowsNow(*this, band.firstRow, band.count, band.pixels.data(), std::ptrdiff_t(width));
        lock.lock();
        spareBuffers.push_back(std::move(band.pixels));
        if (!failure.isEmpty()) {
            queuedFailure = failure;
            queue.clear();
            closing = true;
        }
        changed.notify_all();
    }
}

void MarkedPngWriter::State::stopCompressing(bool discard)
{
    if (!compressor.joinable())
        return;
    {
        const std::lock_guard lock(mutex);
        if (discard)
            queue.clear();
        closing = true;
    }
    changed.notify_all();
    compressor.join();
}

QString MarkedPngWriter::writeRows(std::int64_t firstRow, std::int64_t count, const std::uint32_t* pixels,
                                   std::ptrdiff_t stride)
{
    State& state = *m_state;
    if (state.compressesInline)
        return writeRowsNow(state, firstRow, count, pixels, stride);
    // Deflating takes a few times as long as decoding: it runs on a thread
    // of its own, a few bands behind, while the next bands are decoded.
    // Called from inside the decoders: nothing may throw from here.
    if (!state.compressor.joinable()) {
        try {
            state.compressor = std::thread([&state] { state.compressQueuedBands(); });
        } catch (const std::system_error&) {
            state.compressesInline = true; // no thread to be had: slower, still right
            return writeRowsNow(state, firstRow, count, pixels, stride);
        }
    }
    try {
        return queueRows(state, firstRow, count, pixels, stride);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("cannot write %1: not enough memory").arg(shortenedName(state.target));
    }
}

QString MarkedPngWriter::queueRows(State& state, std::int64_t firstRow, std::int64_t count,
                                   const std::uint32_t* pixels, std::ptrdiff_t stride)
{
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&state] { return state.queue.size() < kQueuedBands || state.closing; });
    if (!state.queuedFailure.isEmpty())
        return state.queuedFailure;
    std::vector<std::uint32_t> buffer;
    if (!state.spareBuffers.empty()) {
        buffer = std::move(state.spareBuffers.back());
        state.spareBuffers.pop_back();
    }
    lock.unlock();
    buffer.resize(std::size_t(count * state.width));
    for (std::int64_t r = 0; r < count; ++r)
        std::memcpy(buffer.data() + r * state.width, pixels + r * stride, std::size_t(state.width) * 4);
    lock.lock();
    state.queue.push_back({firstRow, count, std::move(buffer)});
    lock.unlock();
    state.changed.notify_all();
    return QString();
}

QString MarkedPngWriter::finish()
{
    State& state = *m_state;
    state.stopCompressing(false);
    if (!state.queuedFailure.isEmpty())
        return state.queuedFailure;
    if (state.nextRow != state.height || !endPng(state) || !flushOutput(state))
        return state.failure();
    const QByteArray target = QFile::encodeName(state.target);
    if (const int error = linkIntoPlace(state.fd, state.partialName, target, state.overwrite); error != 0) {
        if (error == EEXIST && !state.overwrite)
            return QStringLiteral("%1 already exists; not overwritten (see --overwrite)").arg(shortenedName(state.target));
        if (error == EEXIST)
            return QStringLiteral("%1 is not a regular file; not replaced").arg(shortenedName(state.target));
        return QStringLiteral("cannot create %1: %2").arg(shortenedName(state.target), systemReason(error));
    }
    report::forgetTemporary(state.partialName);
    state.partialName.clear();
    m_state.reset();
    return QString();
}

void MarkedPngWriter::abandon() { m_state.reset(); }

} // namespace batch
