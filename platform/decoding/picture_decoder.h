#pragma once

#include <QImage>
#include <QString>

class QIODevice;

namespace platform {

// A decoded picture, or why there is none. On success `image` is
// QImage::Format_RGB32 holding exactly the file's pixels (8 bits per
// component, alpha ignored) and `failure` is empty; on failure `image` is
// null and `failure` is a sentence a person can read.
struct DecodedPicture {
    QImage image;
    QString failure;
    bool ok() const { return failure.isEmpty() && !image.isNull(); }
};

// Decodes a BMP or JPEG file; the content decides, not the name. Strict: a
// truncated, damaged or inconsistent file is refused, never filled in, and
// so is a picture of more than kMaxPicturePixels (picture_limits.h) or more
// than the memory holds. No orientation tag is applied.
DecodedPicture decodePictureFile(const QString& path);

// The same from any readable device (a file, a buffer in tests or fuzzing).
DecodedPicture decodePicture(QIODevice& source);

// The same from a whole file already in memory. A JPEG is decoded where it
// lies, without the copy that reading it from a device makes; so a caller
// that needs the file's bytes anyway (to hash them) reads the file once.
DecodedPicture decodePictureData(const QByteArray& file);

} // namespace platform
