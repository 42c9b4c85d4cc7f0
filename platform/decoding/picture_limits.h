#pragma once

#include "picture_decoder.h"

#include <QtGlobal>

namespace platform {

// The largest picture the decoders accept, in pixels: 2^30, a 32768 × 32768
// square, whose 32-bit surface takes 4 GiB. Its pixel counts still fit a
// signed 32-bit number. A header that claims more is refused before any
// pixel memory is allocated.
inline constexpr qint64 kMaxPicturePixels = qint64(1) << 30;

// decodePicture with a smaller size limit (pixels, at most kMaxPicturePixels):
// for fuzzing, where a hostile header may claim any size within the limit and
// the fuzzer's memory budget is small.
DecodedPicture decodePictureWithin(QIODevice& source, qint64 maxPixels);

} // namespace platform
