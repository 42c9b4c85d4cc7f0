#include "picture_measurement.h"

#include "file_digest.h"
#include "marked_pictures.h"

#include "platform/decoding/picture_decoder.h"

#include <QFile>

#include <new>

namespace batch {

namespace {

PictureOutcome measureOpenFile(QFile& file, const MeasuringSettings& settings, const QString& markedTarget)
{
    // Decode and hash from the one open file, so the hash is of the bytes
    // measured; a file that does not decode is not read a second time.
    platform::DecodedPicture decoded = platform::decodePicture(file);
    if (!decoded.ok())
        return {{}, decoded.failure.isEmpty() ? QStringLiteral("cannot decode the picture") : decoded.failure};
    const std::optional<QString> sha256 = sha256Hex(file);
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
