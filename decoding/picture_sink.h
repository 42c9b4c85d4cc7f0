#pragma once

#include "resolution.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace decoding {

// What a decoder knows once it has read a file's headers, before any pixel.
struct PictureHeader {
    std::int64_t width = 0;  // pixels, at least 1
    std::int64_t height = 0; // rows, at least 1
    // Memory the picture needs beyond bands of a few megabytes, in bytes:
    // what the decoder must hold for the whole picture (a progressive JPEG's
    // coefficients, an interlaced PNG's rows), what it holds beside its
    // bands when that is larger than a band (a row of tiles, a strip, a row
    // of stored samples of a very wide picture), and the band itself when
    // one row of the picture is larger than a few megabytes. 0 when the
    // decoder streams in small bands. A sink that shares a memory budget
    // between parallel jobs reserves this much in start().
    std::uint64_t wholePictureBytes = 0;
    int pages = 1; // pages in the file (a multi-page TIFF); DecodeLimits::page is decoded
    // The resolution the file's tags give, in dots per inch (a BMP's pixels
    // per metre, a JPEG's JFIF density, a PNG's pHYs, a TIFF's X/YResolution
    // converted); 0 when the file gives none or only an aspect ratio.
    double dpiX = 0;
    double dpiY = 0;
    // The same tags exactly as stored (whole numbers and fractions, their
    // unit), for a scale that must not inherit the rounding of dpiX/dpiY.
    Resolution resolution;
};

// Dots per inch from a density per metre (BMP, PNG) or per centimetre.
inline constexpr double kMetresPerInch = 0.0254;
inline constexpr double kCentimetresPerInch = 2.54;

// Where a decoder writes a band of rows: row r of the band (0-based, in
// picture order, top to bottom) starts at pixels + r * stride.
struct RowBand {
    std::uint32_t* pixels = nullptr;
    std::ptrdiff_t stride = 0; // in pixels, at least the picture's width
};

// Receives a picture as bands of rows. A pixel is 32 bits, 0xffRRGGBB in a
// native word (the layout of QImage::Format_RGB32 and of measure::PixelRows):
// decoders always write the top byte as 0xff.
//
// The calls come in this order: start() once; then, for each band, band()
// and, once the decoder has written every pixel of it, rowsDone(). Bands come
// in the order the file stores rows (a bottom-up BMP gives its bottom band
// first), never overlap, and together cover the picture exactly once. A
// band is at most a few megabytes, and at least one row whatever the width.
// The decoder may still refuse the file after some bands were delivered (a
// truncated file): the sink must then drop what it received.
class PictureSink {
public:
    virtual ~PictureSink() = default;

    // The header is read. A non-empty return refuses the picture with that
    // reason, a sentence for the user (too large to hold, over the memory
    // budget); the decoder then stops without asking for rows.
    virtual std::string start(const PictureHeader& header) = 0;

    // Memory for rows [firstRow, firstRow + count) of the picture, valid
    // until the matching rowsDone(). The sink may hand out its own surface
    // (the window's picture) or a band buffer it reuses; pixels == nullptr
    // when it has no memory for the band, and the decoder then refuses the
    // picture ("There is not enough memory for the picture's rows.").
    virtual RowBand band(std::int64_t firstRow, std::int64_t count) = 0;

    // Every pixel of the band is written. A non-empty return stops the
    // decoding with that reason (a marked picture that could not be written).
    virtual std::string rowsDone(std::int64_t firstRow, std::int64_t count) = 0;

    // Rows the sink does not need, asked after start(): rows above this one
    // of a top-down file may be skipped, never handed to band() (a JPEG
    // decoder then reads their data without computing their pixels). A
    // decoder that cannot skip hands them as usual; a sink must take both.
    virtual std::int64_t firstRowWanted() const { return 0; }
};

} // namespace decoding
