#pragma once

#include <QRgb>
#include <QString>

#include <array>

namespace platform {

class ChunkedReader;

enum class BmpEncoding { Plain, Rle8, Rle4 };

// Where a component sits in a 16- or 32-bit pixel: a contiguous mask.
struct BmpMask {
    quint32 mask = 0;
    int shift = 0; // position of the lowest bit
    quint32 max = 0; // the component's full scale, mask >> shift
};

// Everything a BMP's headers say about its pixels, checked for consistency.
struct BmpLayout {
    qint64 width = 0;
    qint64 height = 0; // rows, always positive
    bool topDown = false;
    int bitsPerPixel = 0;
    BmpEncoding encoding = BmpEncoding::Plain;
    std::array<BmpMask, 3> masks; // red, green, blue; for 16 and 32 bits
    std::array<QRgb, 256> palette{}; // opaque; entries past paletteSize unused
    int paletteSize = 0; // the colours a pixel may name
    qint64 pixelOffset = 0; // from the start of the file
    qint64 pixelBytes = 0; // pixel data length the header gives, 0 if none
};

struct BmpLayoutResult {
    BmpLayout layout;
    QString failure; // empty on success
};

// Reads the file header, the bitmap header, the bit-field masks and the
// palette, leaving the reader just after them. fileSize is the number of bytes
// from the start of the file to its end, or -1 when the device cannot tell.
// Refuses what this decoder does not support and every header that
// contradicts itself or the file's size.
BmpLayoutResult readBmpLayout(ChunkedReader& reader, qint64 fileSize);

// Bytes of one stored row: rows are padded to a multiple of 4 bytes.
qint64 bmpRowStride(const BmpLayout& layout);

} // namespace platform
