/*
 * Receives a decoded picture straight into the QImage the window will show. start() takes the
 * header's size and resolution and refuses it, with a sentence, if it is over the window's pixel
 * limit, wider than a QImage row can be, over the longest side, or over the reported memory; only
 * then does it allocate an RGB32 image. band() then gives the decoder pointers into that image's
 * own rows, and rowsDone() has nothing left to do. start() has to run before band(), because
 * band() reads the image that start() allocates.
 */
#include "surface_sink.h"

#include "decoding/decode_limits.h"

#include <QString>

#include <limits>

namespace main_window {

std::string SurfaceSink::start(const decoding::PictureHeader& header)
{
    const std::int64_t width = header.width;
    const std::int64_t height = header.height;
    // The resolution is stored before any check, so dpiX(), dpiY() and resolution() hold the
    // header's values even when the picture is refused.
    m_dpiX = header.dpiX;
    m_dpiY = header.dpiY;
    m_resolution = header.resolution;
    // Dividing the limit by the height tests width × height against it without forming a product
    // that could overflow.
    if (width > decoding::kMaxWindowPicturePixels / height)
        return QStringLiteral("The picture has %1 × %2 pixels, more than the %3 million pixels the window "
                              "holds. skotula-measure measures pictures of any size.")
            .arg(width)
            .arg(height)
            .arg(decoding::kMaxWindowPicturePixels / 1000000)
            .toStdString();
    // QImage counts a row's bits in an int; a wider picture cannot be held
    // however much memory there is.
    constexpr std::int64_t kMaxSurfaceWidth = (std::numeric_limits<int>::max() - 31) / 32;
    // For example, a 50000-pixel-wide picture within the pixel limit still fails here, since a row
    // is limited to kMaxSurfaceWidth pixels.
    if (width > kMaxSurfaceWidth)
        return QStringLiteral("The picture claims to be %1 pixels wide, more than the %2 pixels the window "
                              "holds. skotula-measure measures pictures of any size.")
            .arg(width)
            .arg(kMaxSurfaceWidth)
            .toStdString();
    if (width > m_longestSide || height > m_longestSide)
        return QStringLiteral("The picture is %1 × %2 pixels; the view shows at most %3 pixels a side. "
                              "skotula-measure measures pictures of any size.")
            .arg(width)
            .arg(height)
            .arg(m_longestSide)
            .toStdString();
    // The 4 bytes a pixel are Format_RGB32's; for example, 10000 × 8000 pixels need 320,000,000
    // bytes.
    const std::uint64_t needed = std::uint64_t(width) * std::uint64_t(height) * 4;
    // When the system does not report its memory, this check is skipped and only the allocation
    // below can fail.
    if (m_availableBytes && needed > *m_availableBytes)
        return QStringLiteral("The picture is %1 × %2 pixels and needs %3 MiB of memory to show; the system has "
                              "%4 MiB available.")
            .arg(width)
            .arg(height)
            .arg((needed + (1 << 20) - 1) >> 20)
            .arg(*m_availableBytes >> 20)
            .toStdString();
    // QImage gives a null image when the allocation fails.
    m_image = QImage(int(width), int(height), QImage::Format_RGB32);
    // A null image here means the allocation failed, after the size checks above had passed.
    if (m_image.isNull())
        return QStringLiteral("There is not enough memory for a picture of %1 × %2 pixels (%3 MB).")
            .arg(width)
            .arg(height)
            .arg(width * height * 4 / (1024 * 1024))
            .toStdString();
    // An empty string tells the decoder the picture is accepted.
    return {};
}

// The row count is not needed, because every row already lives in the image; bytesPerLine() is a
// whole number of 4-byte pixels in RGB32, so the stride in pixels is exact.
decoding::RowBand SurfaceSink::band(std::int64_t firstRow, std::int64_t)
{
    // bits(), not scanLine() per band: the image is not shared, and scanLine()
    // would check that on every call.
    const std::ptrdiff_t stride = m_image.bytesPerLine() / 4;
    return {reinterpret_cast<std::uint32_t*>(m_image.bits()) + firstRow * stride, stride};
}

// The rows were written in place by the decoder, so there is nothing to copy; an empty string lets
// the decoding go on.
std::string SurfaceSink::rowsDone(std::int64_t, std::int64_t) { return {}; }

} // namespace main_window
