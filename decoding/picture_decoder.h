#pragma once

#include "byte_source.h"
#include "decode_limits.h"
#include "picture_sink.h"

#include <cstdint>
#include <string>

namespace decoding {

enum class PictureFormat { Unknown, Bmp, Jpeg, Png, Tiff };

// The format a file's first bytes announce (its signature), whatever its
// name; `head` may be shorter than a signature (a short file).
PictureFormat formatOfSignature(std::string_view head);

// The reason given for a page the file does not have (`page` counted from
// 1), the same sentence wherever it is found: by the decoder asked for that
// page, or by the batch program listing the pages --pages chose.
std::string missingPageText(std::int64_t pages, std::int64_t page);

struct DecodeResult {
    PictureFormat format = PictureFormat::Unknown;
    std::string failure; // empty when every pixel reached the sink
    bool ok() const { return failure.empty(); }
};

// Decodes a picture file of any supported format from the source's first
// byte: the content decides the format, the decoder of that format keeps
// the contract of format_decoder.h. Refuses an empty file, an unknown one
// and a read error with a sentence for the user.
DecodeResult decodePicture(ByteSource& source, PictureSink& sink, const DecodeLimits& limits);

} // namespace decoding
