#pragma once

#include "format_decoder.h"

#include <string>

namespace decoding {

// Decodes a PNG file through libpng, keeping the FormatDecoder contract.
//
// Every colour type and depth of the format: grey 1/2/4/8/16, grey with
// alpha 8/16, RGB 8/16, RGBA 8/16, palette 1/2/4/8, interlaced or not. The
// pixels are the stored samples: alpha and tRNS are ignored, and no colour
// chunk (gAMA, cHRM, sRGB, iCCP, sBIT) is applied. A 16-bit sample becomes
// round(v × 255 / 65535), halves up (sample8From16); a 1/2/4-bit grey
// sample round(v × 255 / (2^bits − 1)).
//
// A pixel is accepted only once the data it came from is checked: every
// IDAT chunk's CRC and the compressed stream's own checksum. Refused: a CRC
// error in a critical chunk before the end of the image data, a truncated or
// corrupt compressed stream, too little or too much image data, a palette
// index beyond the palette, an unknown critical chunk, an IDAT chunk with
// data after the end of the compressed stream. Not refused: a CRC error in
// an ancillary chunk (ancillary chunks are skipped unread, none of them
// changes a pixel), and anything else after the checked end of the image
// data (a missing or damaged IEND, ancillary chunks, stray bytes).
//
// Rows of a non-interlaced file stream through one reused row buffer: the
// decoder's memory depends on the width, not the height. An interlaced file
// needs the whole picture before its first row is complete; it is held in
// its smallest exact form (the stored bits for 1/2/4/8-bit grey and palette,
// 1 byte per pixel for other grey, 3 for colour), reported as
// PictureHeader::wholePictureBytes, together with the rows of stored samples
// (the decoder's and libpng's two) when they exceed 4 MiB and a one-row band
// larger than 4 MiB. A file too short to hold its filtered rows at
// Deflate's best ratio is refused as truncated before sink.start(), so a cut
// file never asks for the memory its header claims; a band the sink cannot
// give refuses the picture. After the image the rest of the file is
// read to its end, so a source that hashes what it hands out sees the whole
// file.
std::string decodePng(ByteSource& source, PictureSink& sink, const DecodeLimits& limits);

} // namespace decoding
