#include "surface_allocation.h"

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
    // QImage returns a null image when the allocation fails, and also when a
    // row would be wider than it supports.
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
