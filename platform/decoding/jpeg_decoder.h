#pragma once

#include "picture_decoder.h"

namespace platform {

// Decodes a JPEG file from the device's current position to its end through
// TurboJPEG, straight into the picture's buffer, with TurboJPEG's default
// (accurate) inverse DCT and smooth upsampling. The first warning, such as
// a truncated or corrupt stream, refuses the file, and progressive files with
// an absurd number of scans are refused. Greyscale becomes RGB; CMYK (Adobe's
// inverted form, as JPEG files store it) becomes RGB by cmykToRgb. maxPixels
// bounds the size a header may claim. The compressed file is held in memory
// during decoding.
DecodedPicture decodeJpeg(QIODevice& source, qint64 maxPixels);

// The same from a whole JPEG file already in memory, decoded where it lies.
DecodedPicture decodeJpegData(const QByteArray& compressed, qint64 maxPixels);

} // namespace platform
