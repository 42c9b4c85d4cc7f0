#pragma once

#include "byte_source.h"

#include <cstdint>
#include <optional>

namespace decoding {

// What a JPEG stream costs to decode, read from its markers without decoding
// it: the same quantities the JPEG decoder bounds in a JPEG file, for JPEG
// data kept elsewhere (the strips and tiles of a TIFF).
struct JpegStreamFacts {
    bool progressive = false;
    int scans = 0;
    // libjpeg's whole-picture coefficient buffer (2 bytes a coefficient, each
    // component padded to whole MCUs): what a progressive stream holds.
    std::uint64_t coefficientBytes = 0;
    // Blocks of the picture, and the blocks its scans visit together (a
    // baseline stream visits each block once); counted only for a
    // progressive stream, whose scans are all read.
    std::uint64_t pictureBlocks = 0;
    std::uint64_t blockVisits = 0;
};

// Reads the JPEG stream of `bytes` bytes at `offset` of the source (which must
// allow readAt()): its frame header, and for a progressive stream every scan
// header to its end. nullopt when no frame header can be found (a damaged
// stream, left to the decoder to refuse).
std::optional<JpegStreamFacts> readJpegStreamFacts(ByteSource& source, std::uint64_t offset, std::uint64_t bytes);

} // namespace decoding
