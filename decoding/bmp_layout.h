#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace decoding {

class ChunkedReader;

enum class BmpEncoding { Plain, Rle8, Rle4 };

// Where a component sits in a 16- or 32-bit pixel: a contiguous mask.
struct BmpMask {
    std::uint32_t mask = 0;
    int shift = 0; // position of the lowest bit
    std::uint32_t max = 0; // the component's full scale, mask >> shift
};

// Everything a BMP's headers say about its pixels, checked for consistency.
struct BmpLayout {
    std::int64_t width = 0;
    std::int64_t height = 0; // rows, always positive
    bool topDown = false;
    int bitsPerPixel = 0;
    BmpEncoding encoding = BmpEncoding::Plain;
    std::array<BmpMask, 3> masks; // red, green, blue; for 16 and 32 bits
    std::array<std::uint32_t, 256> palette{}; // opaque; entries past paletteSize unused
    int paletteSize = 0; // the colours a pixel may name
    std::int64_t pixelOffset = 0; // from the start of the file
    std::int64_t pixelBytes = 0; // pixel data length the header gives, 0 if none
    std::int64_t pixelsPerMetreX = 0; // the resolution fields, 0 when not positive
    std::int64_t pixelsPerMetreY = 0;
};

struct BmpLayoutResult {
    BmpLayout layout;
    std::string failure; // empty on success
};

// Reads the file header, the bitmap header, the bit-field masks and the
// palette, leaving the reader just after them. fileSize is the number of bytes
// from the start of the file to its end, or -1 when the source cannot tell.
// Refuses what this decoder does not support and every header that
// contradicts itself or the file's size. A file that lacks only the padding
// after its last row lacks no pixel and is accepted.
BmpLayoutResult readBmpLayout(ChunkedReader& reader, std::int64_t fileSize);

// Bytes of one stored row: rows are padded to a multiple of 4 bytes.
std::int64_t bmpRowStride(const BmpLayout& layout);

// Bytes of one stored row without its padding.
std::int64_t bmpStoredRowBytes(const BmpLayout& layout);

} // namespace decoding
