#pragma once

#include "byte_source.h"
#include "decode_limits.h"
#include "picture_sink.h"

#include <string>

namespace decoding {

// Decodes one page (image file directory limits.page, the first by default)
// of a TIFF or BigTIFF file through libtiff, keeping the contract of
// format_decoder.h. The header's `pages` counts every page of the file (a
// chain of directories that loops back on itself counts each directory
// once), also past the 2^20 pages at which libtiff stops counting. A page
// past the last is refused with the file's count; each page is read by its
// own tags (its size, layout, colours and resolution), as a picture alone.
//
// The source must allow readAt() and know its size; a TIFF is read by
// jumping to its directories and strips, so a pipe is refused.
//
// What is read, pixel for pixel:
// - compression: none, PackBits, LZW, Deflate, JPEG (new style, TIFF
//   technical note 2); old-style JPEG (compression 6) and everything else
//   is refused;
// - bits per sample 1..16, unsigned integers; 16-bit samples become 8 bits by
//   round(v × 255 / 65535), halves up, in integers (sample8From16), other
//   depths by round(v × 255 / (2^bits − 1)) (sample8FromBits);
// - grey (both senses: MinIsWhite is inverted before scaling), palette (the
//   16-bit colour map entries scaled as 16-bit samples), RGB, CMYK (ink
//   amounts, 0 = no ink, the ink set must be CMYK: each light channel is
//   round((max − C) × (max − K) × 255 / max²), for 8 bits
//   round((255 − C) × (255 − K) / 255); no colour profile is applied);
// - JPEG-compressed YCbCr is converted to RGB by libjpeg (libtiff's
//   JPEGCOLORMODE_RGB: libjpeg's own upsampling and colour conversion, the
//   pixels a JPEG decoder gives for that strip or tile);
// - samples laid out contiguously or as separate planes; extra samples
//   (alpha and others) are ignored and, when planes are separate, not read;
// - strips or tiles.
// Refused with a reason: a palette picture without its colour map (which
// libtiff would read as grey), floating-point or signed samples, more than 16 bits
// per sample, no photometric tag (which sense a grey or bilevel picture has
// would be a guess), YCbCr without JPEG compression, Lab, LogLuv and other
// colour models, a strip or tile that is missing (offset or byte count 0, or
// lying beyond the end of the file), cut short or that fails to decompress,
// uncompressed strips or tiles whose rows overlap (a strip cut short by its
// writer: libtiff would take the missing rows from the next one), any error
// libtiff reports, and any warning libjpeg gives about a strip's data
// (libjpeg fills what it cannot decode, which would invent pixels). Other
// libtiff warnings (an unknown tag, say), and the errors libtiff reports
// about a tag it cannot read and then skips while reading the directory,
// leave the pixels as they are and are ignored. An uncompressed strip whose
// byte count alone is wrong (libtiff replaces it by the rows' size) gives its
// rows from the file.
//
// Memory: strips stream, in bands of about 256 KiB of pixels (at least one
// row). A strip of up to 8 MiB decoded is read whole; a larger contiguous
// strip is decoded row by row, but libtiff still reads its compressed bytes
// whole from the file (a file of one compressed strip holds its compressed
// size). With separate planes one decoded strip per colour plane is held at
// a time. A tiled picture is decoded one row of tiles at a time: where a
// band one tile high is at most 4 MiB it is that band, and the decoder
// holds one tile per colour plane; taller tiles are all decoded and held
// for their row (in the file's sample layout) and handed on in bands of
// about 256 KiB. JPEG strips and tiles are read as a JPEG file is: a
// progressive one holds its coefficients while libjpeg decodes it, and one
// whose scans ask for more than limits.maxProgressiveWorkFactor passes over
// its blocks is refused before anything is decoded. Reported as
// PictureHeader::wholePictureBytes: what is held beyond 8 MiB (the decoded
// strips of separate planes, the largest compressed strip or tile), beyond
// 4 MiB (a held row of tiles or of large tiles, a row of a strip read row
// by row), the coefficients of the largest progressive JPEG strip or tile,
// and a one-row band larger than 4 MiB; 0 otherwise. A band the sink cannot
// give refuses the picture.
//
// Before sink.start() it also refuses a header whose picture could not come
// from the file's bytes at any compression ratio the codecs allow, so a small
// file never makes a large allocation, with or without a pixel limit.
std::string decodeTiff(ByteSource& source, PictureSink& sink, const DecodeLimits& limits);

} // namespace decoding
