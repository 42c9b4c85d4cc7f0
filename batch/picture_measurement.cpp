#include "picture_measurement.h"

#include "file_digest.h"
#include "marked_pictures.h"

#include "platform/decoding/picture_decoder.h"

#include <QFile>

#include <new>

namespace batch {

namespace {

// A JPEG decoder holds the whole file in memory anyway; up to this size the
// file is read once, and those same bytes are hashed and decoded.
constexpr qint64 kWholeFileReadLimit = qint64(1) << 30;

bool isJpegToReadWhole(QFile& file)
{
    return !file.isSequential() && file.size() <= kWholeFileReadLimit && file.peek(3) == "\xFF\xD8\xFF";
}

struct DecodedAndHashed {
    platform::DecodedPicture decoded;
    std::optional<QString> sha256;
};

DecodedAndHashed decodeAndHash(QFile& file)
{
    if (isJpegToReadWhole(file)) {
        // The digest is of exactly the bytes decoded, even if the file
        // changes meanwhile.
        QByteArray bytes(file.size(), Qt::Uninitialized);
        const qint64 got = file.read(bytes.data(), bytes.size());
        if (got < 0)
            return {platform::DecodedPicture{{}, QStringLiteral("cannot read the file: %1").arg(file.errorString())},
                    std::nullopt};
        bytes.truncate(got);
        platform::DecodedPicture decoded = platform::decodePictureData(bytes);
        if (!decoded.ok())
            return {std::move(decoded), std::nullopt};
        return {std::move(decoded), sha256Hex(bytes)};
    }
    // A BMP is decoded in pieces, never held whole, so it is hashed by a
    // second read of the open file; one that does not decode is not read again.
    platform::DecodedPicture decoded = platform::decodePicture(file);
    if (!decoded.ok())
        return {std::move(decoded), std::nullopt};
    std::optional<QString> sha256 = sha256Hex(file);
    return {std::move(decoded), std::move(sha256)};
}

PictureOutcome measureOpenFile(QFile& file, const MeasuringSettings& settings, const QString& markedTarget)
{
    auto [decoded, sha256] = decodeAndHash(file);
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
    row.file = file.fileName();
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

PictureOutcome measurePicture(const QString& path, const MeasuringSettings& settings, const QString& markedTarget)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("cannot open the file: %1").arg(file.errorString())};
    try {
        return measureOpenFile(file, settings, markedTarget);
    } catch (const std::bad_alloc&) {
        return {{}, QStringLiteral("not enough memory for this picture")};
    }
}

} // namespace batch
