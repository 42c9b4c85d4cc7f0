/*
 * Chooses a decoder from a file's first bytes and routes files, devices and in-memory arrays to
 * it. decodePictureFile opens the file and decodePictureData wraps the bytes in a QBuffer. Both
 * end in decodePictureWithin, which peeks without consuming, so the chosen decoder reads from the
 * file's start. An in-memory JPEG bypasses the buffer and goes straight to decodeJpegData. Every
 * limit passed to a decoder is clamped to kMaxPicturePixels.
 */
#include "picture_decoder.h"

#include "bmp_decoder.h"
#include "jpeg_decoder.h"
#include "picture_limits.h"
#include "surface_allocation.h"

#include <QBuffer>
#include <QFile>

namespace platform {
namespace {

bool startsWith(const QByteArray& head, const char* signature, int length)
{
    // A head shorter than the signature never matches, so a one-byte file is refused as neither
    // format.
    return head.size() >= length && std::equal(signature, signature + length, head.constData());
}

const char kBmpSignature[] = "BM";
const char kJpegSignature[] = "\xFF\xD8\xFF";

} // namespace

DecodedPicture decodePictureWithin(QIODevice& source, qint64 maxPixels)
{
    // The first bytes decide the format; the file's name plays no part.
    const QByteArray head = source.peek(3);
    // An empty peek means either the end of the data or a read error, and atEnd tells the two
    // apart.
    if (head.isEmpty())
        return refusal(source.atEnd() ? QStringLiteral("The file is empty.")
                                      : QStringLiteral("The file could not be read: %1")
                                            .arg(source.errorString()));
    if (startsWith(head, kBmpSignature, 2))
        return decodeBmp(source, qMin(maxPixels, kMaxPicturePixels));
    if (startsWith(head, kJpegSignature, 3))
        return decodeJpeg(source, qMin(maxPixels, kMaxPicturePixels));
    return refusal(QStringLiteral("The file is neither a BMP nor a JPEG picture."));
}

DecodedPicture decodePicture(QIODevice& source)
{
    return decodePictureWithin(source, kMaxPicturePixels);
}

DecodedPicture decodePictureData(const QByteArray& file)
{
    if (startsWith(file, kJpegSignature, 3))
        return decodeJpegData(file, kMaxPicturePixels);
    QBuffer buffer; // shares the bytes, copies nothing
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    return decodePicture(buffer);
}

DecodedPicture decodePictureFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refusal(QStringLiteral("The file could not be opened: %1").arg(file.errorString()));
    return decodePicture(file);
}

} // namespace platform
