#include "qimage_pixel_rows.h"

#include <QImage>

namespace main_window {

measure::PixelRows pixelRowsOf(QImage& image)
{
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        return {};
    // bits() (non-const) detaches; constBits() would let the marking leak
    // into every copy sharing the data.
    auto* first = reinterpret_cast<std::uint32_t*>(image.bits());
    if (first == nullptr)
        return {};
    return {first, static_cast<std::ptrdiff_t>(image.bytesPerLine() / 4), image.width(), image.height()};
}

} // namespace main_window
