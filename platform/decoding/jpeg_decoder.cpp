#include "jpeg_decoder.h"

#include "cmyk_to_rgb.h"
#include "surface_allocation.h"

#include <QIODevice>

#include <turbojpeg.h>

#include <climits>
#include <memory>

namespace platform {
namespace {

// QImage::Format_RGB32 is 0xffRRGGBB in a native 32-bit word. The alpha
// formats, not the X ones: libjpeg-turbo leaves the X byte undefined, and
// RGB32 needs it to be 0xff.
constexpr int kSurfacePixelFormat = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TJPF_BGRA : TJPF_ARGB;

// Stop at the first warning (a truncated or corrupt stream is refused rather
// than filled in) and refuse progressive files with more than 500 scans,
// which only a hostile file has.
constexpr int kDecodeFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;

// The compressed file is held in memory: no JPEG larger than the surface of
// the largest picture, and none larger than TurboJPEG's size type holds.
constexpr qint64 kMaxJpegFileBytes = quint64(ULONG_MAX) >= (quint64(4) << 30) ? qint64(4) << 30 : qint64(ULONG_MAX);

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using DecompressorHandle = std::unique_ptr<void, HandleCloser>;

DecodedPicture libraryRefusal(tjhandle handle, const char* stage)
{
    return refusal(QStringLiteral("The JPEG file is damaged or incomplete (%1: %2).")
                       .arg(QLatin1String(stage), QString::fromLocal8Bit(tjGetErrorStr2(handle))));
}

QString tooLargeReason()
{
    return QStringLiteral("The JPEG file is larger than %1 MB, which this program does not load.")
        .arg(kMaxJpegFileBytes >> 20);
}

// The rest of the device, up to kMaxJpegFileBytes; an empty array when the
// device holds more or cannot be read.
QByteArray readCompressed(QIODevice& source, QString& failure)
{
    QByteArray data;
    if (!source.isSequential()) {
        const qint64 size = source.size() - source.pos();
        if (size > kMaxJpegFileBytes) {
            failure = tooLargeReason();
            return {};
        }
        data.resize(size);
        if (source.read(data.data(), size) != size) {
            failure = QStringLiteral("The JPEG file could not be read: %1").arg(source.errorString());
            return {};
        }
        return data;
    }
    // A device of unknown size is read in pieces, so that a huge one is
    // refused once it passes the limit rather than allocated up front.
    for (;;) {
        const QByteArray piece = source.read(qint64(1) << 20);
        if (piece.isEmpty())
            return data;
        data += piece;
        if (data.size() > kMaxJpegFileBytes) {
            failure = tooLargeReason();
            return {};
        }
    }
}

} // namespace

DecodedPicture decodeJpeg(QIODevice& source, qint64 maxPixels)
{
    QString failure;
    const QByteArray compressed = readCompressed(source, failure);
    if (!failure.isEmpty())
        return refusal(failure);
    return decodeJpegData(compressed, maxPixels);
}

DecodedPicture decodeJpegData(const QByteArray& compressed, qint64 maxPixels)
{
    if (compressed.size() > kMaxJpegFileBytes)
        return refusal(tooLargeReason());
    const auto* bytes = reinterpret_cast<const unsigned char*>(compressed.constData());
    const auto size = static_cast<unsigned long>(compressed.size());

    const DecompressorHandle handle(tjInitDecompress());
    if (!handle)
        return refusal(QStringLiteral("The JPEG decoder could not start: %1")
                           .arg(QString::fromLocal8Bit(tjGetErrorStr2(nullptr))));
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourSpace = 0;
    if (tjDecompressHeader3(handle.get(), bytes, size, &width, &height, &subsampling, &colourSpace) != 0)
        return libraryRefusal(handle.get(), "header");

    DecodedPicture picture = allocateSurface(width, height, maxPixels);
    if (!picture.ok())
        return picture;
    QImage& image = picture.image;
    const bool isCmyk = colourSpace == TJCS_CMYK || colourSpace == TJCS_YCCK;
    // TurboJPEG does not turn CMYK into RGB; it writes CMYK, 4 bytes a pixel
    // like the surface, and the rows are converted where they lie.
    const int pixelFormat = isCmyk ? TJPF_CMYK : kSurfacePixelFormat;
    if (tjDecompress2(handle.get(), bytes, size, image.bits(), width, int(image.bytesPerLine()), height,
                      pixelFormat, kDecodeFlags)
        != 0)
        return libraryRefusal(handle.get(), "data");
    if (isCmyk)
        for (int y = 0; y < height; ++y)
            convertCmykRowInPlace(image.scanLine(y), width);
    return picture;
}

} // namespace platform
