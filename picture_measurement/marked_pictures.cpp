#include "marked_pictures.h"

#include "picture_paths.h"

#include "report/own_temporaries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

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

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace picture_measurement {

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
    // The picture's one deflate stream (a zlib stream, as a PNG holds it),
    // made by ISA-L's igzip as the rows come: it keeps its 32 KiB window
    // and a few hundred kilobytes of its own, whatever the picture's size.
    std::unique_ptr<isal_zstream> deflater;
    std::vector<std::uint8_t> deflaterBuffer;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t nextRow = 0; // the first row not yet in the file
    // Compressed bytes on their way to the file: an IDAT chunk each time
    // the buffer is full.
    std::vector<unsigned char> output;
    std::size_t outputUsed = 0;
    int writeError = 0; // errno of the write that failed
    // Rows ahead of their turn wait in a file of their own, unnamed, beside
    // the target (a bottom-up BMP gives all its rows before the top one), at
    // the offset of their row: memory stays one band whatever the height.
    int spill = -1;
    std::map<std::int64_t, std::int64_t> waiting; // first row -> rows, of the bands in the spill file
    std::vector<unsigned char> readBack; // one band of rows read back from the spill file
    // Where no thread could be started: a band as the PNG holds it.
    std::vector<unsigned char> packedBand;
    // The compressor is given pieces of one size whatever the bands (its
    // output depends on how its input is cut): the next piece, filling.
    std::vector<unsigned char> piece;
    std::size_t pieceUsed = 0;
    std::string libraryError;

    // The bands on their way to the compressing thread, which alone touches
    // the PNG (and the spill file) once it runs.
    struct QueuedBand {
        std::int64_t firstRow = 0;
        std::int64_t count = 0;
        std::vector<unsigned char> rows; // `count` rows as the PNG holds them
    };
    std::thread compressor;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QueuedBand> queue;
    std::vector<std::vector<unsigned char>> spareBuffers;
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
constexpr std::size_t kPieceBytes = std::size_t(256) << 10;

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

void putBigEndian(unsigned char* to, std::uint32_t value)
{
    to[0] = static_cast<unsigned char>(value >> 24);
    to[1] = static_cast<unsigned char>(value >> 16);
    to[2] = static_cast<unsigned char>(value >> 8);
    to[3] = static_cast<unsigned char>(value);
}

// A PNG chunk: its length, type, `data` and the CRC of type and data.
bool writeChunk(MarkedPngWriter::State& state, const char* type, const unsigned char* data, std::size_t length)
{
    if (state.writeError != 0)
        return false;
    unsigned char head[8];
    putBigEndian(head, std::uint32_t(length));
    std::memcpy(head + 4, type, 4);
    unsigned char tail[4];
    putBigEndian(tail, crc32_gzip_refl(crc32_gzip_refl(0, head + 4, 4), data, length));
    if (!writeAll(state.fd, head, sizeof head) || !writeAll(state.fd, data, length)
        || !writeAll(state.fd, tail, sizeof tail)) {
        state.writeError = errno;
        return false;
    }
    return true;
}

bool flushOutput(MarkedPngWriter::State& state)
{
    if (state.outputUsed == 0)
        return state.writeError == 0;
    if (!writeChunk(state, "IDAT", state.output.data(), state.outputUsed))
        return false;
    state.outputUsed = 0;
    return true;
}

// `bytes` of rows as the PNG holds them into the picture's deflate stream,
// and with `last` its end; false when the compressor or a write failed.
bool deflateBytes(MarkedPngWriter::State& state, const unsigned char* bytes, std::size_t count, bool last)
{
    isal_zstream& stream = *state.deflater;
    stream.next_in = const_cast<unsigned char*>(bytes);
    stream.avail_in = std::uint32_t(count);
    stream.end_of_stream = last ? 1 : 0;
    for (;;) {
        stream.next_out = state.output.data() + state.outputUsed;
        stream.avail_out = std::uint32_t(state.output.size() - state.outputUsed);
        if (const int error = isal_deflate(&stream); error != COMP_OK) {
            state.libraryError = "the compressor failed (" + std::to_string(error) + ")";
            return false;
        }
        state.outputUsed = state.output.size() - stream.avail_out;
        if (state.outputUsed == state.output.size() && !flushOutput(state))
            return false;
        if (stream.avail_in == 0 && (!last || stream.internal_state.state == ZSTATE_END))
            return true;
    }
}

// One row of 0xffRRGGBB words as the PNG holds it: red, green, blue bytes.
void packRow(const std::uint32_t* row, std::int64_t width, unsigned char* out)
{
    for (std::int64_t x = 0; x < width; ++x) {
        const std::uint32_t pixel = row[x];
        out[3 * x] = static_cast<unsigned char>(pixel >> 16);
        out[3 * x + 1] = static_cast<unsigned char>(pixel >> 8);
        out[3 * x + 2] = static_cast<unsigned char>(pixel);
    }
}

#if defined(__x86_64__)
// The same four pixels at a time by SSSE3's byte shuffle (the loop above
// the compiler leaves one byte at a time: a tenth of a --marked run's
// instructions). Each store writes 16 bytes of which 12 are kept: it stays
// 6 pixels short of the row's end, the rest goes one by one.
__attribute__((target("ssse3"))) void packRowSsse3(const std::uint32_t* row, std::int64_t width, unsigned char* out)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -128, -128, -128, -128);
    std::int64_t x = 0;
    for (; x + 6 <= width; x += 4) {
        const __m128i argb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(argb, order));
    }
    packRow(row + x, width - x, out + 3 * x);
}
#endif

// Rows of 0xffRRGGBB words, `stride` apart, as the PNG holds them: each a
// filter byte (none) and red, green, blue bytes. Packed where the rows
// come, so that the compressing thread takes the bytes as they are and a
// queued band is three quarters the size.
void packRows(const std::uint32_t* pixels, std::ptrdiff_t stride, std::int64_t count, std::int64_t width,
              unsigned char* rows)
{
#if defined(__x86_64__)
    static const bool shuffle = __builtin_cpu_supports("ssse3");
#endif
    for (std::int64_t r = 0; r < count; ++r) {
        const std::uint32_t* row = pixels + r * stride;
        *rows++ = 0;
#if defined(__x86_64__)
        if (shuffle) {
            packRowSsse3(row, width, rows);
            rows += 3 * width;
            continue;
        }
#endif
        packRow(row, width, rows);
        rows += 3 * width;
    }
}

// Packed rows into the PNG, through pieces of kPieceBytes; false
// (writeError or libraryError set) when that failed.
bool writePngRows(MarkedPngWriter::State& state, const unsigned char* rows, std::int64_t count)
{
    for (std::size_t left = std::size_t(count) * std::size_t(state.width * 3 + 1); left > 0;) {
        const std::size_t taken = std::min(left, state.piece.size() - state.pieceUsed);
        std::memcpy(state.piece.data() + state.pieceUsed, rows, taken);
        state.pieceUsed += taken;
        rows += taken;
        left -= taken;
        if (state.pieceUsed == state.piece.size()) {
            if (!deflateBytes(state, state.piece.data(), state.pieceUsed, false))
                return false;
            state.pieceUsed = 0;
        }
    }
    return true;
}

// Pixels per metre for a PNG's pHYs, from dots per inch.
std::uint32_t pixelsPerMetre(double dpi) { return std::uint32_t(std::lround(dpi / decoding::kMetresPerInch)); }

// The signature, the header (8-bit RGB, not interlaced) and, when the
// source has one, its resolution.
bool startPng(MarkedPngWriter::State& state, const decoding::PictureHeader& header)
{
    static constexpr unsigned char kSignature[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
    if (!writeAll(state.fd, kSignature, sizeof kSignature)) {
        state.writeError = errno;
        return false;
    }
    unsigned char ihdr[13] = {};
    putBigEndian(ihdr, std::uint32_t(state.width));
    putBigEndian(ihdr + 4, std::uint32_t(state.height));
    ihdr[8] = 8; // bits a sample
    ihdr[9] = 2; // RGB
    if (!writeChunk(state, "IHDR", ihdr, sizeof ihdr))
        return false;
    if (header.dpiX > 0 && header.dpiY > 0 && header.dpiX < 1e9 && header.dpiY < 1e9) {
        unsigned char phys[9];
        putBigEndian(phys, pixelsPerMetre(header.dpiX));
        putBigEndian(phys + 4, pixelsPerMetre(header.dpiY));
        phys[8] = 1; // the metre
        if (!writeChunk(state, "pHYs", phys, sizeof phys))
            return false;
    }
    // Chosen by measuring a 24-megapixel scan of leaves on grainy paper
    // (bench/speed_table.py's): ISA-L's level 2 with no filter took 0.19 s
    // of processor time for 30.3 MB, where zlib's fastest level took 0.75 s
    // for 30.6 MB (what libpng wrote before), libdeflate's level 1 0.28 s
    // for 29.5 MB, and ISA-L's level 1 as long as level 2 for 34.8 MB; the
    // Sub and Up filters made the file 2 % smaller or 1 % larger at the
    // cost of computing them. On bench/batch's marked_bench scan (grain,
    // marked at 225): 0.54 of the decode's time for 7.5 MB, where zlib's
    // fastest level took 2.51 for 8.1 MB and libdeflate's 1.59 for 7.3 MB.
    // ISA-L's level 0 made the whole --marked run of the leaves 2 % faster
    // and the file 37 % larger (29.7 MB against 21.6 MB): not worth it.
    state.deflater = std::make_unique<isal_zstream>();
    isal_deflate_init(state.deflater.get());
    state.deflaterBuffer.resize(ISAL_DEF_LVL2_DEFAULT);
    state.deflater->level = 2;
    state.deflater->level_buf = state.deflaterBuffer.data();
    state.deflater->level_buf_size = std::uint32_t(state.deflaterBuffer.size());
    state.deflater->gzip_flag = IGZIP_ZLIB;
    return true;
}

// The deflate stream's end, its last IDAT and the IEND chunk.
bool endPng(MarkedPngWriter::State& state)
{
    return deflateBytes(state, state.piece.data(), state.pieceUsed, true) && flushOutput(state)
           && writeChunk(state, "IEND", nullptr, 0);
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
    constexpr std::int64_t kLargestSide = 0x7fffffff; // a PNG's sizes are 31-bit numbers
    if (header.width > kLargestSide || header.height > kLargestSide)
        return QStringLiteral("cannot write %1: a PNG holds at most %2 pixels a side")
            .arg(shortenedName(target))
            .arg(kLargestSide);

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
    try {
        state.output.resize(kOutputBytes);
        state.piece.resize(kPieceBytes);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("cannot write %1: not enough memory").arg(shortenedName(target));
    }
    if (!startPng(state, header))
        return state.failure();
    return QString();
}

namespace {

QString writeRowsUnguarded(MarkedPngWriter::State& state, std::int64_t firstRow, std::int64_t count,
                           const unsigned char* rows)
{
    const std::int64_t rowBytes = state.width * 3 + 1;
    if (firstRow != state.nextRow) {
        // Ahead of its turn: kept in the spill file until the rows above it
        // are written.
        if (state.spill < 0) {
            state.spill = openSpillFile(QFile::encodeName(QFileInfo(state.target).absolutePath()));
            if (state.spill < 0)
                return state.failure();
        }
        if (!writeAllAt(state.spill, rows, std::size_t(count * rowBytes), firstRow * rowBytes))
            return state.failure();
        state.waiting[firstRow] = count;
        return QString();
    }
    if (!writePngRows(state, rows, count))
        return state.failure();
    state.nextRow += count;
    for (auto next = state.waiting.find(state.nextRow); next != state.waiting.end();
         next = state.waiting.find(state.nextRow)) {
        const std::int64_t last = next->first + next->second;
        state.waiting.erase(next);
        const std::int64_t bandRows = std::max<std::int64_t>(1, kReadBackBytes / rowBytes);
        while (state.nextRow < last) {
            const std::int64_t rows = std::min(bandRows, last - state.nextRow);
            state.readBack.resize(std::size_t(rows * rowBytes));
            if (!readAllAt(state.spill, state.readBack.data(), std::size_t(rows * rowBytes), state.nextRow * rowBytes)
                || !writePngRows(state, state.readBack.data(), rows))
                return state.failure();
            state.nextRow += rows;
        }
    }
    return QString();
}

// On the compressing thread or inside a decoder: nothing may throw from here.
QString writeRowsNow(MarkedPngWriter::State& state, std::int64_t firstRow, std::int64_t count,
                     const unsigned char* rows)
{
    try {
        return writeRowsUnguarded(state, firstRow, count, rows);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("cannot write %1: not enough memory").arg(shortenedName(state.target));
    }
}

// Where no thread could be started: the rows packed and compressed at once.
QString packAndWriteNow(MarkedPngWriter::State& state, std::int64_t firstRow, std::int64_t count,
                        const std::uint32_t* pixels, std::ptrdiff_t stride)
{
    try {
        state.packedBand.resize(std::size_t(count * (state.width * 3 + 1)));
    } catch (const std::bad_alloc&) {
        return QStringLiteral("cannot write %1: not enough memory").arg(shortenedName(state.target));
    }
    packRows(pixels, stride, count, state.width, state.packedBand.data());
    return writeRowsNow(state, firstRow, count, state.packedBand.data());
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
        QString failure = writeRowsNow(*this, band.firstRow, band.count, band.rows.data());
        lock.lock();
        spareBuffers.push_back(std::move(band.rows));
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
        return packAndWriteNow(state, firstRow, count, pixels, stride);
    // Deflating takes a few times as long as decoding: it runs on a thread
    // of its own, a few bands behind, while the next bands are decoded.
    // Called from inside the decoders: nothing may throw from here.
    if (!state.compressor.joinable()) {
        try {
            state.compressor = std::thread([&state] { state.compressQueuedBands(); });
        } catch (const std::system_error&) {
            state.compressesInline = true; // no thread to be had: slower, still right
            return packAndWriteNow(state, firstRow, count, pixels, stride);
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
    std::vector<unsigned char> buffer;
    if (!state.spareBuffers.empty()) {
        buffer = std::move(state.spareBuffers.back());
        state.spareBuffers.pop_back();
    }
    lock.unlock();
    buffer.resize(std::size_t(count * (state.width * 3 + 1)));
    packRows(pixels, stride, count, state.width, buffer.data());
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

} // namespace picture_measurement
