/*
 * Parses the 14-byte file header, the bitmap header of any supported size, the optional bit-field
 * masks and the palette into a BmpLayout, and gives a sentence for the user at the first
 * contradiction it meets. Every read goes through reader.take in file order, so each step relies
 * on the one before it having consumed exactly its bytes. The final skip uses reader.consumed() to
 * reach pixelOffset. The two row-size helpers are also used by the truncation checks here, so the
 * checks and the pixel readers agree on padding.
 */
#include "bmp_layout.h"

#include "chunked_reader.h"

#include "sample_scaling.h"
#include "text_format.h"

#include <algorithm>

#include <bit>
#include <string>

namespace decoding {
namespace {

constexpr std::int64_t kFileHeaderBytes = 14;

// The compression field's values.
enum : std::uint32_t {
    kBiRgb = 0,
    kBiRle8 = 1,
    kBiRle4 = 2,
    kBiBitFields = 3, // Huffman 1D in an OS/2 2.x header
    kBiJpeg = 4, // RLE24 in an OS/2 2.x header
    kBiPng = 5,
    kBiAlphaBitFields = 6,
};

// Pixels a hundred times wider than tall, or taller than wide, come from no
// scanner or camera; a header that claims them is damaged.
constexpr std::int64_t kMaxPixelAspect = 100;

// Little-endian field reads that do not depend on the host's byte order. s32 reinterprets the
// 32-bit pattern, so the bytes 9C FF FF FF give -100, which is how a top-down height arrives.
std::uint32_t u16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
std::uint32_t u32(const std::uint8_t* p) { return u16(p) | u16(p + 2) << 16; }
std::int32_t s32(const std::uint8_t* p) { return std::int32_t(u32(p)); }

// Each refusal pairs a default layout with its reason; only a non-empty failure marks the result
// as refused.
BmpLayoutResult refused(const std::string& reason) { return {BmpLayout(), reason}; }

std::string truncated() { return std::string("The BMP file ends inside its header: it is truncated."); }

bool isSupportedHeaderSize(std::uint32_t size)
{
    switch (size) {
    case 12: // OS/2 1.x core header
    case 16: // OS/2 2.x, shortest form
    case 40: // info header
    case 52: // info header with RGB masks
    case 56: // ... and an alpha mask
    case 64: // OS/2 2.x, full form
    case 108: // V4
    case 124: // V5
        return true;
    default:
        return false;
    }
}

// A mask must name a contiguous, non-empty run of bits inside the pixel.
bool makeMask(std::uint32_t mask, int bitsPerPixel, BmpMask& out)
{
    // A zero mask would make countr_zero return 32, and the shift below would then be undefined,
    // so it is refused first.
    if (mask == 0)
        return false;
    // For 16-bit pixels, any bit at 16 or above lies outside the pixel. At 32 bits every bit is
    // inside, and shifting by 32 would be undefined.
    if (bitsPerPixel < 32 && (mask >> bitsPerPixel) != 0)
        return false;
    // Shifting the mask down to bit 0 leaves run, and run & (run + 1) is zero only when run is all
    // ones. For example, 0x07E0 gives shift 5 and run 0x3F, and 0x3F & 0x40 = 0, so it is
    // accepted. 0x0500 gives run 5, and 5 & 6 = 4, so it is refused.
    const int shift = std::countr_zero(mask);
    const std::uint32_t run = mask >> shift;
    if ((run & (run + 1)) != 0)
        return false;
    out = {mask, shift, run};
    return true;
}

} // namespace

// Rounds the row's bits up to whole 32-bit words: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32
// = 3 words, so 12 bytes.
std::int64_t bmpRowStride(const BmpLayout& layout)
{
    return (layout.width * layout.bitsPerPixel + 31) / 32 * 4;
}

// The same 3 pixels at 24 bits give 9 bytes, so such a row carries 3 bytes of padding.
std::int64_t bmpStoredRowBytes(const BmpLayout& layout)
{
    return (layout.width * layout.bitsPerPixel + 7) / 8;
}

BmpLayoutResult readBmpLayout(ChunkedReader& reader, std::int64_t fileSize)
{
    // Takes the bitmap header's 4-byte size field together with the file header, because that size
    // decides how much more to take.
    const std::uint8_t* fileHeader = reader.take(kFileHeaderBytes + 4);
    if (!fileHeader)
        return refused(truncated());
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M')
        return refused(std::string("The file is not a BMP picture."));
    // Both fields are unsigned 32-bit values held in 64 bits, so the sums and differences below
    // cannot overflow.
    const std::int64_t declaredFileSize = u32(fileHeader + 2);
    const std::int64_t pixelOffset = u32(fileHeader + 10);
    const std::uint32_t headerSize = u32(fileHeader + 14);
    if (!isSupportedHeaderSize(headerSize))
        return refused(formatText("The BMP header size %1 belongs to no known BMP version.", headerSize));
    // headerSize is at most 124 after the check above, so the rest of the header comes in one
    // small block.
    const std::uint8_t* headerRest = reader.take(headerSize - 4);
    if (!headerRest)
        return refused(truncated());
    // Offsets below are those of the bitmap header, whose first 4 bytes (its
    // size) were read with the file header.
    const auto field = [headerRest](int offset) { return headerRest + offset - 4; };

    BmpLayout layout;
    std::int64_t width = 0;
    std::int64_t signedHeight = 0;
    std::uint32_t planes = 0;
    std::uint32_t compression = kBiRgb;
    std::int64_t pixelBytes = 0;
    std::int64_t coloursUsed = 0;
    // The 12-byte core header has unsigned 16-bit width and height, so a core file can never be
    // top-down. Later headers use signed 32-bit fields.
    const bool isCore = headerSize == 12;
    const bool isOs2v2 = headerSize == 16 || headerSize == 64;
    if (isCore) {
        width = u16(field(4));
        signedHeight = u16(field(6));
        planes = u16(field(8));
        layout.bitsPerPixel = int(u16(field(10)));
    } else {
        width = s32(field(4));
        signedHeight = s32(field(8));
        planes = u16(field(12));
        layout.bitsPerPixel = int(u16(field(14)));
    }
    // Only headers of 40 bytes or more carry compression, image size, densities and colour count.
    // Shorter headers keep the defaults above: uncompressed, no stated size, and a palette implied
    // by the depth.
    if (headerSize >= 40) {
        compression = u32(field(16));
        pixelBytes = u32(field(20));
        const std::int64_t xDensity = s32(field(24));
        const std::int64_t yDensity = s32(field(28));
        coloursUsed = u32(field(32));
        // A density of zero or less counts as unknown and is neither checked nor stored. For
        // example, 3780 by 30 pixels per metre is refused, because 3780 > 30 × 100.
        if (xDensity > 0 && yDensity > 0
            && (xDensity > yDensity * kMaxPixelAspect || yDensity > xDensity * kMaxPixelAspect))
            return refused(formatText("The BMP header gives an impossible pixel shape (%1 by %2 "
                                          "pixels per metre): it is damaged.", xDensity, yDensity));
        if (xDensity > 0 && yDensity > 0) {
            layout.pixelsPerMetreX = xDensity;
            layout.pixelsPerMetreY = yDensity;
        }
    }

    // Wrapped pictures give no pixel depth of their own: say what they are.
    if (!isOs2v2 && compression == kBiJpeg)
        return refused(std::string("BMP files that wrap a JPEG picture are not supported."));
    if (!isOs2v2 && compression == kBiPng)
        return refused(std::string("BMP files that wrap a PNG picture are not supported."));
    if (planes != 1)
        return refused(formatText("The BMP header gives %1 colour planes instead of 1: it is "
                                      "damaged.", planes));
    switch (layout.bitsPerPixel) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32:
        break;
    default:
        return refused(formatText("BMP pictures with %1 bits per pixel are not supported.", layout.bitsPerPixel));
    }
    // In info headers the width comes from a signed field, so a negative width is refused here
    // instead of becoming a huge row.
    if (width <= 0 || signedHeight == 0)
        return refused(formatText("The BMP header gives an impossible size of %1 × %2 pixels.", width, signedHeight));
    layout.width = width;
    layout.topDown = signedHeight < 0;
    // The negation happens in 64 bits, so even the most negative 32-bit height becomes a positive
    // row count.
    layout.height = signedHeight < 0 ? -signedHeight : signedHeight;

    const auto wrongDepth = [&layout](const char* encoding) {
        return refused(formatText("The BMP file says it is %1 with %2 bits per pixel, which "
                                      "cannot be.", encoding, layout.bitsPerPixel));
    };
    bool hasMasks = false;
    // Values 4 and 5 reach this switch only from OS/2 2.x headers, because other headers were
    // refused above. There, 4 is named as RLE24, and 5 falls to the default as unknown.
    switch (compression) {
    case kBiRgb:
        break;
    case kBiRle8:
        if (layout.bitsPerPixel != 8)
            return wrongDepth("RLE8-compressed");
        layout.encoding = BmpEncoding::Rle8;
        break;
    case kBiRle4:
        if (layout.bitsPerPixel != 4)
            return wrongDepth("RLE4-compressed");
        layout.encoding = BmpEncoding::Rle4;
        break;
    case kBiBitFields:
    case kBiAlphaBitFields:
        if (isOs2v2)
            return refused(std::string("Huffman-compressed OS/2 BMP pictures are not supported."));
        if (layout.bitsPerPixel != 16 && layout.bitsPerPixel != 32)
            return wrongDepth("described by bit masks");
        hasMasks = true;
        break;
    case kBiJpeg:
        return refused(std::string("RLE24-compressed OS/2 BMP pictures are not supported."));
    default:
        return refused(formatText("The BMP compression method %1 is unknown.", compression));
    }
    // RLE data is accepted only bottom-up; the RLE decoder counts its rows from the bottom.
    if (layout.topDown && layout.encoding != BmpEncoding::Plain)
        return refused(std::string("The BMP file stores compressed rows top-down, which cannot be."));

    // Masks follow a 40-byte header; longer headers hold them at offset 40.
    std::int64_t masksAfterHeader = 0;
    // These are the masks used when none are stored: 5-5-5 for 16 bits, and red, green and blue
    // bytes for 32 bits. They are validated below just like stored masks.
    std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (layout.bitsPerPixel == 32) {
        masks[0] = 0xFF0000;
        masks[1] = 0x00FF00;
        masks[2] = 0x0000FF;
    }
    if (hasMasks) {
        const std::uint8_t* stored = nullptr;
        if (headerSize == 40) {
            // These extra bytes come after the header, so they move where the palette starts. With
            // alpha, the fourth mask is taken only so that it is counted, and it is never used.
            masksAfterHeader = compression == kBiAlphaBitFields ? 16 : 12;
            stored = reader.take(masksAfterHeader);
            if (!stored)
                return refused(truncated());
        } else {
            stored = field(40);
        }
        for (int i = 0; i < 3; ++i)
            masks[i] = u32(stored + 4 * i);
    }
    if (layout.bitsPerPixel == 16 || layout.bitsPerPixel == 32) {
        for (int i = 0; i < 3; ++i)
            if (!makeMask(masks[i], layout.bitsPerPixel, layout.masks[size_t(i)]))
                return refused(formatText("The BMP colour mask %1 is not a contiguous run of "
                                              "bits inside the pixel.", hex8(masks[i])));
        // Contiguity alone does not stop two components from sharing bits, so the masks are also
        // compared pair by pair.
        if ((masks[0] & masks[1]) || (masks[0] & masks[2]) || (masks[1] & masks[2]))
            return refused(std::string("The BMP colour masks overlap."));
    }

    // Core-header palettes use 3-byte entries. Later headers add a fourth byte per entry, which is
    // never read.
    const std::int64_t entryBytes = isCore ? 3 : 4;
    const std::int64_t paletteStart = kFileHeaderBytes + headerSize + masksAfterHeader;
    if (pixelOffset < paletteStart)
        return refused(std::string("The BMP pixel data would start inside the header."));
    // The gap between the headers and the pixels bounds how large the palette can be.
    const std::int64_t room = pixelOffset - paletteStart;
    if (layout.bitsPerPixel <= 8) {
        const std::int64_t reachable = std::int64_t(1) << layout.bitsPerPixel;
        // A colour count of zero means every colour the depth can reach. For example, 4 bits give
        // 16 entries, which is 64 bytes with 4-byte entries.
        std::int64_t entries = coloursUsed != 0 ? coloursUsed : reachable;
        if (entries * entryBytes > room) {
            // OS/2 writers leave out unused entries of an implied palette.
            if (coloursUsed != 0)
                return refused(formatText("The BMP palette of %1 colours does not fit before "
                                              "the pixel data.", coloursUsed));
            // With an implied palette and too little room, only the whole entries that fit are
            // taken. For example, 40 bytes of room and 4-byte entries give 10 colours, and a pixel
            // that names a later one is refused when the pixels are converted.
            entries = room / entryBytes;
        }
        if (entries == 0)
            return refused(std::string("The BMP picture has no palette."));
        // A stated count above what the depth can reach is capped, so an 8-bit file claiming 300
        // colours keeps 256, which fits the palette array.
        layout.paletteSize = int(std::min(entries, reachable));
        const std::uint8_t* stored = reader.take(layout.paletteSize * entryBytes);
        if (!stored)
            return refused(truncated());
        for (int i = 0; i < layout.paletteSize; ++i) {
            const std::uint8_t* entry = stored + i * entryBytes;
            // Entries are stored blue, green, red, and opaquePixel takes them as red, green, blue.
            layout.palette[size_t(i)] = opaquePixel(entry[2], entry[1], entry[0]);
        }
    } else if (coloursUsed * entryBytes > room) {
        return refused(formatText("The BMP palette of %1 colours does not fit before the pixel "
                                      "data.", coloursUsed));
    }

    const std::int64_t stride = bmpRowStride(layout);
    // The padding after the last row holds no pixel: a file that lacks only
    // that much is complete.
    const std::int64_t lastRowPadding =
        layout.encoding == BmpEncoding::Plain ? stride - bmpStoredRowBytes(layout) : 0;
    // OS/2 writers put the size of the headers here, so only a claim beyond
    // the end of the file is a contradiction.
    if (fileSize >= 0 && declaredFileSize > fileSize + lastRowPadding)
        return refused(formatText("The BMP file has %1 bytes but its header says %2: it is "
                                  "truncated or damaged.", fileSize, declaredFileSize));
    if (fileSize >= 0) {
        // available counts everything from pixelOffset to the end of the file, including any
        // trailing bytes.
        const std::int64_t available = fileSize - pixelOffset;
        if (available <= 0)
            return refused(std::string("The BMP file ends before its pixel data."));
        if (pixelBytes > available + lastRowPadding)
            return refused(formatText("The BMP header says the pixel data takes %1 bytes, but "
                                      "the file holds only %2 after the header.", pixelBytes, available));
        // Every row but the last needs a full stride; the last needs only its stored bytes. For
        // example, 10 rows with stride 12 and 9 stored bytes need 9 × 12 + 9 = 117 bytes. Dividing
        // instead of multiplying keeps huge heights from overflowing.
        if (layout.encoding == BmpEncoding::Plain
            && (available < bmpStoredRowBytes(layout)
                || (available - bmpStoredRowBytes(layout)) / stride < layout.height - 1))
            return refused(formatText("The BMP file is truncated: its %1 rows need %2 bytes per "
                                      "row, but only %3 bytes follow the header.", layout.height, stride, available));
        // When RLE data states no length, it is taken to run to the end of the file, which gives
        // the RLE decoder a bound on its reads.
        if (layout.encoding != BmpEncoding::Plain && pixelBytes == 0)
            pixelBytes = available;
    }
    if (layout.encoding == BmpEncoding::Plain) {
        std::int64_t needed = 0;
        // A stated size of 0 means the size is unknown. When stride × height overflows, this
        // comparison is not made.
        if (pixelBytes != 0 && !__builtin_mul_overflow(stride, layout.height, &needed) && pixelBytes < needed)
            return refused(formatText("The BMP header says the pixel data takes %1 bytes, "
                                          "fewer than its %2 rows need.", pixelBytes, layout.height));
    } else if (pixelBytes != 0 && layout.width > (pixelBytes / 2 * 255) / layout.height) {
        // Each two bytes of RLE data give at most 255 pixels (this decoder
        // takes no skips), so a header can only promise so many.
        return refused(formatText("The BMP file's %1 bytes of compressed data cannot hold "
                                      "%2 × %3 pixels: it is truncated or damaged.", pixelBytes, layout.width, layout.height));
    }
    layout.pixelOffset = pixelOffset;
    layout.pixelBytes = pixelBytes;

    // The palette may take less than room, so this skips any gap that is left before the pixels;
    // pixelOffset was already checked to lie at or after paletteStart.
    if (!reader.skip(pixelOffset - reader.consumed()))
        return refused(std::string("The BMP file ends before its pixel data."));
    return {layout, std::string()};
}

} // namespace decoding
