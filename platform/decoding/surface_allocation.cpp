#include "surface_allocation.h"

#include <limits>

namespace platform {

DecodedPicture refusal(const QString& reason)
{
    return {QImage(), reason};
}

DecodedPicture allocateSurface(qint64 width, qint64 height, qint64 maxPixels)
{
    if (width <= 0 || height <= 0)
        return refusal(QStringLiteral("The picture claims a size of %1 × %2 pixels, which is empty.")
                           .arg(width)
                           .arg(height));
    // Divide rather than multiply: a hostile header's size may overflow.
    if (width > maxPixels / height)
        return refusal(QStringLiteral("The picture claims %1 × %2 pixels, more than the %3 million "
                                      "pixels this program loads.")
                           .arg(width)
                           .arg(height)
                           .arg(maxPixels / 1000000));
    // QImage counts a row's bits in an int; a wider picture cannot be held
    // however much memory there is.
    constexpr qint64 kMaxSurfaceWidth = (std::numeric_limits<int>::max() - 31) / 32;
    if (width > kMaxSurfaceWidth)
        return refusal(QStringLiteral("The picture claims to be %1 pixels wide, more than the %2 pixels "
                                      "this program loads.")
                           .arg(width)
                           .arg(kMaxSurfaceWidth));
    // QImage returns a null image when the allocation fails.
    QImage image(int(width), int(height), QImage::Format_RGB32);
    if (image.isNull())
        return refusal(QStringLiteral("There is not enough memory for a picture of %1 × %2 pixels "
                                      "(%3 MB).")
                           .arg(width)
                           .arg(height)
                           .arg(width * height * 4 / (1024 * 1024)));
    return {image, QString()};
}

} // namespace platform
