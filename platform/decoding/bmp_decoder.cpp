/*
 * Decodes a BMP into a surface allocated for its size. The headers are read and checked first,
 * then the rows are decoded plainly or by run-length through one ChunkedReader, which hands out
 * the file a piece at a time. Any failure message replaces the picture with a refusal.
 */
#include "bmp_decoder.h"

#include "bmp_layout.h"
#include "bmp_pixels.h"
#include "bmp_rle.h"
#include "chunked_reader.h"
#include "surface_allocation.h"

#include <QIODevice>

namespace platform {
namespace {

// A row longer than this is converted in pieces of this many pixels, so that
// the stored bytes of one piece fit the reader's buffer whatever the width.
// A multiple of 8, so that each piece starts on a byte boundary.
constexpr qint64 kPiecePixels = ChunkedReader::kCapacity / 4 / 8 * 8;

// Stored rows are read in file order, so a bottom-up file's first stored row fills the picture's
// last line. Each row is converted piece by piece straight into its scan line, then its padding is
// skipped.
QString decodePlainRows(ChunkedReader& reader, const BmpLayout& layout, QImage& image)
{
    const BmpPixelConverter converter(layout);
    const qint64 stride = bmpRowStride(layout);
    const qint64 storedRowBytes = (layout.width * layout.bitsPerPixel + 7) / 8;
    for (qint64 row = 0; row < layout.height; ++row) {
        const qint64 line = layout.topDown ? row : layout.height - 1 - row;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(line)));
        qint64 storedDone = 0;
        // Every piece but a row's last is a multiple of 8 pixels and ends on a byte boundary, so
        // the pieces' rounded-up byte counts add up to the row's, as the assertion checks.
        for (qint64 x = 0; x < layout.width; x += kPiecePixels) {
            const qint64 count = qMin(kPiecePixels, layout.width - x);
            const qint64 storedBytes = (count * layout.bitsPerPixel + 7) / 8;
            const uchar* stored = reader.take(storedBytes);
            if (!stored)
                return QStringLiteral("The BMP file ends before its last row: it is truncated.");
            if (!converter.convert(stored, count, out + x))
                return QStringLiteral("The BMP picture uses a colour its palette does not have.");
            storedDone += storedBytes;
        }
        Q_ASSERT(storedDone == storedRowBytes);
        // Width 10 at 24 bits stores 30 bytes in a 32-byte stride, so 2 padding bytes are skipped.
        if (!reader.skip(stride - storedRowBytes))
            return QStringLiteral("The BMP file ends before its last row: it is truncated.");
    }
    return QString();
}

} // namespace

DecodedPicture decodeBmp(QIODevice& source, qint64 maxPixels)
{
    // Bytes from the current position to the device's end, since the file is taken to start here;
    // -1 for a sequential device.
    const qint64 fileSize = source.isSequential() ? -1 : source.size() - source.pos();
    ChunkedReader reader(source, fileSize);
    const BmpLayoutResult header = readBmpLayout(reader, fileSize);
    if (!header.failure.isEmpty())
        return refusal(header.failure);
    const BmpLayout& layout = header.layout;

    // A failed allocation is returned as it is, with its own failure.
    DecodedPicture picture = allocateSurface(layout.width, layout.height, maxPixels);
    if (!picture.ok())
        return picture;
    const QString failure = layout.encoding == BmpEncoding::Plain
                                ? decodePlainRows(reader, layout, picture.image)
                                : decodeBmpRle(reader, layout, picture.image);
    // A decoding failure discards the partly filled picture.
    if (!failure.isEmpty())
        return refusal(failure);
    return picture;
}

} // namespace platform
