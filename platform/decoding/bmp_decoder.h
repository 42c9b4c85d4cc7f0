#pragma once

#include "picture_decoder.h"

namespace platform {

// Decodes a BMP file from the device's current position to its end (or to
// the end of its pixel data), reading it in pieces of at most a few hundred
// kilobytes: the picture is the only full-size buffer. maxPixels bounds the
// size a header may claim.
DecodedPicture decodeBmp(QIODevice& source, qint64 maxPixels);

} // namespace platform
