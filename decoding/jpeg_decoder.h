#pragma once

#include "byte_source.h"
#include "decode_limits.h"
#include "picture_sink.h"

#include <string>

namespace decoding {

// Decodes a JPEG file from the source's current position (format_decoder.h)
// through the libjpeg scanline API, rows straight into the sink's bands,
// with the accurate integer inverse DCT and smooth ("fancy") upsampling:
// TurboJPEG's defaults, so the pixels are those it gives. Greyscale becomes
// RGB; CMYK (Adobe's inverted form, as JPEG files store it) becomes RGB by
// cmykToRgb. No orientation tag is applied.
//
// Strict where a pixel is at stake: any libjpeg warning refuses the file (a
// corrupt or cut-off stream, a bad progression), except what leaves every
// pixel as the intact file gives it: a missing end marker after complete
// scan data, and stray bytes before the end marker. A file whose frame
// header is missing is refused as holding no picture.
//
// Files with several scans (progressive) are read whole into libjpeg's
// coefficient buffer first; PictureHeader::wholePictureBytes says how large
// it is. Their decoding work is bounded: each scan visits the blocks of its
// components, and a file whose scans add up to more than
// limits.maxProgressiveWorkFactor visits of every block of the picture
// (real files make 6 to 20 scans, each of one component or of the DC of
// all) is refused before it costs more.
std::string decodeJpeg(ByteSource& source, PictureSink& sink, const DecodeLimits& limits);

} // namespace decoding
