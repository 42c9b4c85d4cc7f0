#pragma once

#include <QSize>

class QIODevice;

namespace platform {

// The width and height a BMP or JPEG file's header states, read from the
// device's current position without decoding any pixel, and the position
// put back. Reads a few bytes per JPEG segment before the frame header, so
// it costs next to nothing even for a huge file. An invalid size when the
// header is not one of these or is cut short: the decoder then has the last
// word (and the reason). Says nothing of whether the rest decodes.
QSize peekPictureSize(QIODevice& source);

} // namespace platform
