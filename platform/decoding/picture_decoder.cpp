#include "picture_decoder.h"

#include <QFile>

namespace platform {

// Placeholder until the strict decoders land.
DecodedPicture decodePicture(QIODevice&) { return {QImage(), QStringLiteral("not yet implemented")}; }

DecodedPicture decodePictureFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QImage(), file.errorString()};
    return decodePicture(file);
}

} // namespace platform
