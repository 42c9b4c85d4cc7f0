/*
 * Decodes RLE8 and RLE4 BMP pixel data into an already allocated surface. decodeBmpRle takes
 * two-byte codes from the ChunkedReader. A nonzero first byte is a run of one or two alternating
 * palette indices. A zero first byte starts an escape: end of line, end of bitmap, delta, or a
 * literal run. RleWriter keeps the current row, counted from the bottom, and the column, and
 * writes palette colours straight into that scan line. A short row, a nonzero delta, a run past a
 * row's end or data ending early each return a reason, and an empty string means success.
 */
#include "bmp_rle.h"

#include "chunked_reader.h"

#include <QImage>

#include <algorithm>

namespace platform {
namespace {

// Second bytes of the escape codes (a zero count).
enum : uchar { kEndOfLine = 0, kEndOfBitmap = 1, kDelta = 2 };

class RleWriter {
public:
    RleWriter(const BmpLayout& layout, QImage& image) : m_layout(layout), m_image(image) { findLine(); }

    bool isComplete() const
    {
        // Complete when every row has been ended, or when the top row is full without a trailing
        // end-of-line code: with height 3, either m_row is 3, or m_row is 2 and m_x equals the
        // width.
        return m_row == m_layout.height || (m_row == m_layout.height - 1 && m_x == m_layout.width);
    }
    // Also false once every row is ended, so pixels that come after the final end-of-line are
    // refused as an overrun.
    bool hasRoomFor(qint64 count) const { return m_row < m_layout.height && m_x + count <= m_layout.width; }
    bool isRowFull() const { return m_row < m_layout.height && m_x == m_layout.width; }
    void nextRow()
    {
        ++m_row;
        m_x = 0;
        findLine();
    }

    // Appends `count` pixels alternating between palette indices `first` and
    // `second`; false if either is past the palette. Needs hasRoomFor(count).
    bool putRun(int count, quint32 first, quint32 second)
    {
        const quint32 size = quint32(m_layout.paletteSize);
        // A single-pixel run uses only `first`, so `second` is checked only when the count exceeds
        // one.
        if (first >= size || (count > 1 && second >= size))
            return false;
        const QRgb colours[2] = {m_layout.palette[first], m_layout.palette[second]};
        if (colours[0] == colours[1]) {
            std::fill_n(m_line + m_x, count, colours[0]);
        } else {
            // In RLE4 a count of 5 with the byte 0x12 gives the indices 1, 2, 1, 2, 1.
            for (int i = 0; i < count; ++i)
                m_line[m_x + i] = colours[i % 2];
        }
        m_x += count;
        return true;
    }

    // Appends one pixel of palette index `index`; false past the palette.
    bool put(quint32 index)
    {
        if (index >= quint32(m_layout.paletteSize))
            return false;
        m_line[m_x++] = m_layout.palette[index];
        return true;
    }

private:
    // scanLine() of a non-const image checks for sharing on every call, so
    // it is called once a row.
    void findLine()
    {
        // Row 0 is the image's bottom scan line. Past the last row the pointer is null, and
        // hasRoomFor keeps every write off it.
        m_line = m_row < m_layout.height
                     ? reinterpret_cast<QRgb*>(m_image.scanLine(int(m_layout.height - 1 - m_row)))
                     : nullptr;
    }

    const BmpLayout& m_layout;
    QImage& m_image;
    qint64 m_row = 0; // counted from the bottom
    qint64 m_x = 0;
    QRgb* m_line = nullptr;
};

QString badIndex() { return QStringLiteral("The BMP picture uses a colour its palette does not have."); }

} // namespace

QString decodeBmpRle(ChunkedReader& reader, const BmpLayout& layout, QImage& image)
{
    const bool fourBit = layout.encoding == BmpEncoding::Rle4;
    // When the header gives no data size this is -1, and only the reader's own limit bounds the
    // data.
    const qint64 dataEnd = layout.pixelBytes > 0 ? layout.pixelOffset + layout.pixelBytes : -1;
    RleWriter writer(layout, image);
    const QString cut = QStringLiteral("The BMP picture's compressed data ends before its last "
                                       "pixel: it is truncated.");
    const QString overrun = QStringLiteral("The BMP picture's compressed data runs past the end "
                                           "of a row: it is damaged.");
    // Checked after each take, so a code that straddles the declared end counts as the data
    // ending.
    const auto beyondData = [&] { return dataEnd >= 0 && reader.consumed() > dataEnd; };

    for (;;) {
        const uchar* code = reader.take(2);
        if (!code || beyondData())
            return writer.isComplete() ? QString() : cut;
        const int count = code[0];
        const uchar value = code[1];
        if (count > 0) {
            if (!writer.hasRoomFor(count))
                return overrun;
            // In RLE4 the high nibble is the first pixel and the low nibble the second. In RLE8
            // both are the whole byte.
            const quint32 first = fourBit ? value >> 4 : value;
            const quint32 second = fourBit ? value & 0x0F : value;
            if (!writer.putRun(count, first, second))
                return badIndex();
            continue;
        }
        switch (value) {
        case kEndOfLine:
            if (!writer.isRowFull())
                return QStringLiteral("A row of the BMP picture ends before its last pixel, "
                                      "which leaves pixels without a colour.");
            writer.nextRow();
            break;
        case kEndOfBitmap:
            return writer.isComplete() ? QString() : cut;
        case kDelta: {
            const uchar* offset = reader.take(2);
            if (!offset || beyondData())
                return cut;
            // Only a delta of zero, which moves nothing, is accepted, since skipped pixels would
            // keep uninitialised memory.
            if (offset[0] != 0 || offset[1] != 0)
                return QStringLiteral("The BMP picture skips pixels, which leaves them without "
                                      "a colour.");
            break;
        }
        default: {
            const int literal = value;
            if (!writer.hasRoomFor(literal))
                return overrun;
            // Five RLE4 pixels take 3 bytes, read as 4; five RLE8 pixels take 5 bytes, read as 6.
            const qint64 bytes = fourBit ? (literal + 1) / 2 : literal;
            const uchar* stored = reader.take(bytes + bytes % 2); // padded to 16 bits
            if (!stored || beyondData())
                return cut;
            for (int i = 0; i < literal; ++i) {
                const quint32 index = fourBit ? (i % 2 == 0 ? stored[i / 2] >> 4 : stored[i / 2] & 0x0F)
                                              : stored[i];
                if (!writer.put(index))
                    return badIndex();
            }
            break;
        }
        }
    }
}

} // namespace platform
