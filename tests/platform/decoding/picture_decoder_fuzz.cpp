// libFuzzer target for the BMP and JPEG decoders: any bytes must decode or be
// refused without a crash, a hang or a sanitizer report, and a picture that
// decodes must be a fully opaque RGB32 surface within the size limit.
#include "platform/decoding/picture_limits.h"

#include <QBuffer>
#include <QImage>

#include <cstddef>
#include <cstdint>

namespace {

// Small enough that a hostile header's claim fits the fuzzer's memory limit,
// large enough for every size the seed pictures have.
constexpr qint64 kFuzzMaxPixels = qint64(4) << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const platform::DecodedPicture picture = platform::decodePictureWithin(buffer, kFuzzMaxPixels);
    if (picture.ok() != picture.failure.isEmpty() || picture.ok() == picture.image.isNull())
        __builtin_trap();
    if (!picture.ok())
        return 0;
    const QImage& image = picture.image;
    if (image.format() != QImage::Format_RGB32 || qint64(image.width()) * image.height() > kFuzzMaxPixels)
        __builtin_trap();
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 255)
                __builtin_trap();
    }
    return 0;
}
