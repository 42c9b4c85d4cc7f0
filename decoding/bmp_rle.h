#pragma once

#include "bmp_layout.h"

#include <string>

namespace decoding {

class BandWriter;
class ChunkedReader;

// Decodes RLE4 or RLE8 pixel data from the reader into `rows` (the layout's
// size, bottom row first). Strict: every pixel must be given by the data, so
// a skip (delta), a row ended early or data that stops before the last pixel
// is refused, as is a run past the end of a row, a palette index past the
// palette, or data beyond the header's stated length. Returns the reason for
// refusing, or an empty string.
std::string decodeBmpRle(ChunkedReader& reader, const BmpLayout& layout, BandWriter& rows);

} // namespace decoding
