#pragma once

#include "measure/pixel_rows.h"

class QImage;

namespace main_window {

// The rows of a QImage in RGB32 or ARGB32 as the measurement sees them: no
// copy, the measurement writes straight into the image. Detaches the image
// from any shared copy first, so only this image sees the marking. An image
// in another format gives empty rows.
measure::PixelRows pixelRowsOf(QImage& image);

} // namespace main_window
