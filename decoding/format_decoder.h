#pragma once

#include "byte_source.h"
#include "decode_limits.h"
#include "picture_sink.h"

#include <string>

namespace decoding {

// The contract every format's decoder keeps (decodeBmp, decodeJpeg,
// decodePng, decodeTiff):
// - reads the file from `source` (positioned at its first byte, the
//   signature already checked by the caller), calls sink.start() with the
//   header, then delivers every row through band()/rowsDone();
// - returns an empty string when every pixel of the picture was decoded from
//   the file, or else the reason it refused the file, a sentence for the user
//   (never a pixel invented: a truncated, damaged or inconsistent file is
//   refused, a complete one is accepted even if untidy after its last pixel);
// - refuses a header that claims more than limits.maxPixels, or an empty
//   picture, before it calls sink.start();
// - throws nothing (allocation failures become a refusal);
// - keeps no state between calls, so parallel jobs may decode at once.
using FormatDecoder = std::string (*)(ByteSource& source, PictureSink& sink, const DecodeLimits& limits);

} // namespace decoding
