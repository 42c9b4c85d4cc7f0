#pragma once

#include "byte_source.h"
#include "decode_limits.h"
#include "picture_sink.h"

#include <string>

namespace decoding {

// Decodes a BMP file from the source's current position to the end of its
// pixel data (format_decoder.h), reading it in pieces of at most a few
// hundred kilobytes and handing rows to the sink in file order: a bottom-up
// file (the usual kind) gives its bottom band first.
std::string decodeBmp(ByteSource& source, PictureSink& sink, const DecodeLimits& limits);

} // namespace decoding
