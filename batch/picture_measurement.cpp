#include "picture_measurement.h"

#include "file_digest.h"
#include "marked_pictures.h"
#include "memory_budget.h"
#include "picture_paths.h"

#include "platform/decoding/picture_decoder.h"
#include "platform/decoding/picture_size_peek.h"

#include <QBuffer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace batch {

namespace {

// A JPEG decoder holds the whole file in memory anyway; up to this size the
// file is read once, and those same bytes are hashed and decoded.
constexpr qint64 kWholeFileReadLimit = qint64(1) << 30;

bool isJpegToReadWhole(QFile& file)
{
    return !file.isSequential() && file.size() <= kWholeFileReadLimit && file.peek(3) == "\xFF\xD8\xFF";
}

// The 32-bit picture that decoding into one surface holds, from the header
// alone; 0 when the header does not tell (the decoder then refuses the file).
std::uint64_t wholeSurfaceBytes(QIODevice& device)
{
    const QSize size = platform::peekPictureSize(device);
    if (!size.isValid())
        return 0;
    return std::uint64_t(size.width()) * std::uint64_t(size.height()) * 4;
}

struct DecodedAndHashed {
    platform::DecodedPicture decoded;
    std::optional<QString> sha256;
    MemoryReservation reservation; // for the decoded picture, as long as it is held
};

DecodedAndHashed decodeAndHash(QFile& file, const MeasuringSettings& settings)
{
    if (isJpegToReadWhole(file)) {
        // The digest is of exactly the bytes decoded, even if the file
        // changes meanwhile.
        QByteArray bytes(file.size(), Qt::Uninitialized);
        const qint64 got = file.read(bytes.data(), bytes.size());
        if (got < 0)
            return {platform::DecodedPicture{{}, QStringLiteral("cannot read the file: %1").arg(file.errorString())},
                    std::nullopt, {}};
        bytes.truncate(got);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        auto reservation = reserveWholePicture(settings, wholeSurfaceBytes(buffer));
        if (const QString* refusal = std::get_if<QString>(&reservation))
            return {platform::DecodedPicture{{}, *refusal}, std::nullopt, {}};
        platform::DecodedPicture decoded = platform::decodePictureData(bytes);
        if (!decoded.ok())
            return {std::move(decoded), std::nullopt, {}};
        return {std::move(decoded), sha256Hex(bytes), std::get<MemoryReservation>(std::move(reservation))};
    }
    // A BMP is decoded in pieces, never held whole, so it is hashed by a
    // second read of the open file; one that does not decode is not read again.
    auto reservation = reserveWholePicture(settings, wholeSurfaceBytes(file));
    if (const QString* refusal = std::get_if<QString>(&reservation))
        return {platform::DecodedPicture{{}, *refusal}, std::nullopt, {}};
    platform::DecodedPicture decoded = platform::decodePicture(file);
    if (!decoded.ok())
        return {std::move(decoded), std::nullopt, {}};
    std::optional<QString> sha256 = sha256Hex(file);
    return {std::move(decoded), std::move(sha256), std::get<MemoryReservation>(std::move(reservation))};
}

PictureOutcome measureOpenFile(QFile& file, const QByteArray& path, const MeasuringSettings& settings,
                               const QString& markedTarget)
{
    auto [decoded, sha256, reservation] = decodeAndHash(file, settings);
    if (!decoded.ok())
        return {{}, decoded.failure.isEmpty() ? QStringLiteral("cannot decode the picture") : decoded.failure};
    if (!sha256)
        return {{}, QStringLiteral("cannot read the file: %1").arg(file.errorString())};
    QImage& image = decoded.image;
    if (image.format() != QImage::Format_RGB32)
        image.convertTo(QImage::Format_RGB32);

    const measure::PixelRows surface{reinterpret_cast<std::uint32_t*>(image.bits()),
                                     image.bytesPerLine() / 4, image.width(), image.height()};
    PictureRow row;
    row.file = displayName(path);
    row.sha256 = *sha256;
    row.width = image.width();
    row.height = image.height();
    row.result = measure::measureDarkArea(&surface, settings.calibration, settings.limitText, '.');

    if (!markedTarget.isEmpty()) {
        if (QString failure = writeMarkedPicture(image, markedTarget); !failure.isEmpty())
            return {{}, failure};
    }
    return {row, QString()};
}

} // namespace

std::variant<MemoryReservation, QString> reserveWholePicture(const MeasuringSettings& settings, std::uint64_t bytes)
{
    if (settings.memoryBudget == nullptr)
        return MemoryReservation();
    auto reserved = settings.memoryBudget->reserve(bytes);
    if (auto* refusal = std::get_if<std::string>(&reserved))
        return QString::fromStdString(*refusal);
    return std::get<MemoryReservation>(std::move(reserved));
}

PictureOutcome measurePicture(const QByteArray& path, const MeasuringSettings& settings, const QString& markedTarget)
{
    // Opened by its bytes (QFile would take the name as text). Without
    // waiting: opening a pipe for reading would wait for a writer.
    const int descriptor = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return {{}, QStringLiteral("cannot open the file: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))};
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return {{}, QStringLiteral("cannot open the file: %1").arg(file.errorString())};
    }
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
        return {{}, QStringLiteral("not a regular file")};
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    try {
        return measureOpenFile(file, path, settings, markedTarget);
    } catch (const std::bad_alloc&) {
        return {{}, QStringLiteral("not enough memory for this picture")};
    }
}

} // namespace batch
