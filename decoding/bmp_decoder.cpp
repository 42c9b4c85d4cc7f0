/*
 * Decodes a BMP file into a PictureSink. The header is read and its size checked, the sink is told
 * the size and resolution, and then the rows go through a BandWriter in the order the file stores
 * them: plain rows are converted here, run-length rows by decodeBmpRle. Every failure comes back
 * as text, a read error taking precedence over the parse message it caused, and running out of
 * memory becomes a message too.
 */
#include "bmp_decoder.h"

#include "band_writer.h"
#include "bmp_layout.h"
#include "bmp_pixels.h"
#include "bmp_rle.h"
#include "chunked_reader.h"

#include <algorithm>
#include <new>

namespace decoding {
namespace {

// A row longer than this is converted in pieces of this many pixels, so that
// the stored bytes of one piece fit the reader's buffer whatever the width.
// A multiple of 8, so that each piece starts on a byte boundary.
constexpr std::int64_t kPiecePixels = ChunkedReader::kCapacity / 4 / 8 * 8;

// Shared by a short read inside a row and by a missing gap between rows.
const char kTruncated[] = "The BMP file ends before its last row: it is truncated.";

std::string decodePlainRows(ChunkedReader& reader, const BmpLayout& layout, BandWriter& rows)
{
    const BmpPixelConverter converter(layout);
    const std::int64_t stride = bmpRowStride(layout);
    const std::int64_t storedRowBytes = bmpStoredRowBytes(layout);
    // Rows are taken in stored order; the BandWriter places each in the picture, from the bottom
    // up unless the layout is top-down.
    for (std::int64_t row = 0; row < layout.height; ++row) {
        std::uint32_t* out = rows.row();
        if (!out)
            return rows.failure();
        for (std::int64_t x = 0; x < layout.width; x += kPiecePixels) {
            const std::int64_t count = std::min(kPiecePixels, layout.width - x);
            // Rounded up to whole bytes: 10 pixels at 1 bit take 2 bytes. Only the last piece can
            // end inside a byte, since the others are multiples of 8 pixels.
            const std::int64_t storedBytes = (count * layout.bitsPerPixel + 7) / 8;
            const std::uint8_t* stored = reader.take(storedBytes);
            if (!stored)
                return kTruncated;
            if (!converter.convert(stored, count, out + x))
                return "The BMP picture uses a colour its palette does not have.";
        }
        // The padding after the last row holds no pixel and need not be there.
        if (row + 1 < layout.height && !reader.skip(stride - storedRowBytes))
            return kTruncated;
        // A non-empty text is the sink's reason to stop, and decoding ends there.
        if (std::string stop = rows.rowDone(); !stop.empty())
            return stop;
    }
    return {};
}

} // namespace

std::string decodeBmp(ByteSource& source, PictureSink& sink, const DecodeLimits& limits)
{
    try {
        const std::int64_t fileSize = source.size();
        ChunkedReader reader(source, fileSize);
        const BmpLayoutResult header = readBmpLayout(reader, fileSize);
        if (!header.failure.empty())
            return reader.readFailed() ? "The file could not be read: " + reader.errorText() : header.failure;
        const BmpLayout& layout = header.layout;
        if (std::string tooLarge = checkPictureSize(layout.width, layout.height, limits); !tooLarge.empty())
            return tooLarge;

        PictureHeader picture;
        // Dots per inch are set even when the header holds zero or negative values; the exact
        // resolution is recorded only when both are positive.
        picture.dpiX = double(layout.pixelsPerMetreX) * kMetresPerInch;
        picture.dpiY = double(layout.pixelsPerMetreY) * kMetresPerInch;
        if (layout.pixelsPerMetreX > 0 && layout.pixelsPerMetreY > 0)
            picture.resolution = {Resolution::Unit::Metre, std::uint64_t(layout.pixelsPerMetreX), 1,
                                  std::uint64_t(layout.pixelsPerMetreY), 1};
        picture.width = layout.width;
        picture.height = layout.height;
        // A row larger than a planned band is counted, so a sink sharing a memory budget reserves
        // it.
        picture.wholePictureBytes = oversizedBandBytes(layout.width);
        if (std::string refused = sink.start(picture); !refused.empty())
            return refused;
        BandWriter rows(sink, layout.width, layout.height, !layout.topDown);
        const std::string failure = layout.encoding == BmpEncoding::Plain ? decodePlainRows(reader, layout, rows)
                                                                          : decodeBmpRle(reader, layout, rows);
        // The same precedence as for the header: a failure that came with a read error is reported
        // as the read error.
        if (!failure.empty() && reader.readFailed())
            return "The file could not be read: " + reader.errorText();
        return failure;
    } catch (const std::bad_alloc&) {
        return "There is not enough memory to decode the BMP picture.";
    }
}

} // namespace decoding
