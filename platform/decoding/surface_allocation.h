#pragma once

#include "picture_decoder.h"

#include <QtGlobal>

namespace platform {

// Allocates the 32-bit surface a decoder writes into, uninitialised: the
// decoders write every pixel or refuse the file. Fails (with a sentence for
// the user) when the size is empty, above maxPixels, or more than the memory
// can hold; a failure allocates nothing large.
DecodedPicture allocateSurface(qint64 width, qint64 height, qint64 maxPixels);

DecodedPicture refusal(const QString& reason);

} // namespace platform
