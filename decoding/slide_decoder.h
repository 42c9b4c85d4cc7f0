#pragma once

#include "decode_limits.h"
#include "picture_sink.h"

#include <string>

namespace decoding {

// Whole-slide pictures through OpenSlide (Debian's libopenslide, 3.4.1):
// every format it reads (Aperio SVS, Hamamatsu NDPI and VMS, MIRAX, Leica
// SCN, Philips TIFF, Sakura, Trestle, Ventana and pyramidal generic TIFF).
//
// Whether the file at `path` is a slide OpenSlide should read: a vendor
// format it recognises, or a tiled TIFF whose second level is smaller than
// its first (a pyramid). A tiled TIFF of one page, or of pages of one size
// (a stack), stays with decodeTiff, as any other TIFF.
bool isWholeSlide(const std::string& path);

// Decodes level 0 (the full resolution) of the slide at `path` into bands of
// rows, keeping the contract of format_decoder.h. Numbers come from level 0
// only; the lower levels are never read.
//
// Rows are read with openslide_read_region in bands one tile high (the
// slide's level-0 tile height, 256 where it names none, at most 1024 and
// fewer for a band above 64 MiB), each written straight into the sink's
// band when its rows lie side by side: so memory is one band plus
// OpenSlide's tile cache (32 MiB in 3.4.1), whatever the slide's height.
// PictureHeader::wholePictureBytes reports both.
//
// OpenSlide gives premultiplied ARGB: a pixel it leaves transparent (outside
// the scanned area) or partly so is laid over the slide's background colour
// (its openslide.background-color property, white when it names none):
// c + round(bg × (255 − a) / 255) per channel.
//
// The slide's scale: openslide.mpp-x and openslide.mpp-y (micrometres per
// pixel, as decimal texts) become PictureHeader::resolution exactly (pixels
// per centimetre as the fraction 10^4 / mpp) and dpiX/dpiY = 25400 / mpp.
// A slide naming them otherwise (one alone, 0, not a decimal number) and a
// TIFF slide naming none (OpenSlide 3.4.1 names none for a generic TIFF)
// take the first directory's XResolution and YResolution as stored, per
// centimetre or inch, when the file has them. As for any picture, the scale
// is judged where it is used (millimetresSquaredPerPixel: 10 to 254,000
// dpi, that is 0.1 to 2540 microns per pixel), so an absurd one fails a
// row measured with --scale dpi and leaves the others alone.
//
// Refused with OpenSlide's own reason: a file it cannot open as a slide, a
// slide without a level 0, and a band whose tiles cannot be read (a tile cut
// short or missing): OpenSlide stops at the first error, and so does this.
std::string decodeSlide(const std::string& path, PictureSink& sink, const DecodeLimits& limits);

// What the window tells of a slide it shows as an overview.
struct SlideFacts {
    std::int64_t width = 0;  // level 0's pixels across
    std::int64_t height = 0; // and down
    std::int32_t levels = 0;
    std::int32_t level = 0;  // the level shown
    double downsample = 1;   // level 0's pixels per pixel shown (the level's, times a sampling step)
    Resolution resolution;   // level 0's scale, as decodeSlide gives it
};

// Decodes a lower level of the slide for a person to look at: the largest
// level of at most `maxPixels` pixels, in bands as decodeSlide reads level 0,
// its rows read at their place in level 0. When even the smallest level is
// larger, every k-th pixel of every k-th row of it, k the smallest step that
// brings it within `maxPixels` (its rows still read in bands, so memory is a
// band of that level, the tile cache and the preview). The header carries no scale (the level is a preview);
// `facts` receives level 0's size and scale and the level chosen. No number
// may come from these pixels: measure level 0 with decodeSlide. Refused with
// OpenSlide's reason as decodeSlide is.
std::string decodeSlideOverview(const std::string& path, PictureSink& sink, std::int64_t maxPixels,
                                SlideFacts& facts);

} // namespace decoding
