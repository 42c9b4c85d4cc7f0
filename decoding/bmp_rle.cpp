/*
 * Decodes RLE8 and RLE4 pixel data one two-byte code at a time, writing palette colours into rows
 * taken from a BandWriter, bottom row first. decodeBmpRle reads the codes through the
 * ChunkedReader and acts on each one. RleWriter tracks the current row and column, asks for a row
 * buffer only when a pixel needs one, and hands the row back with rowDone. A failure returns its
 * sentence at once, and a stop reason from the sink is passed on unchanged.
 */
#include "bmp_rle.h"

#include "chunked_reader.h"

#include "band_writer.h"

#include <algorithm>

namespace decoding {
namespace {

// Second bytes of the escape codes (a zero count).
enum : std::uint8_t { kEndOfLine = 0, kEndOfBitmap = 1, kDelta = 2 };

class RleWriter {
public:
    RleWriter(const BmpLayout& layout, BandWriter& rows) : m_layout(layout), m_rows(rows) {}

    bool isComplete() const
    {
        // Complete means every row went to the sink, or the last row is full but no end-of-line
        // code closed it; finish() then hands that row on.
        return m_row == m_layout.height || (m_row == m_layout.height - 1 && m_x == m_layout.width);
    }
    bool hasRoomFor(std::int64_t count) const { return m_row < m_layout.height && m_x + count <= m_layout.width; }
    bool isRowFull() const { return m_row < m_layout.height && m_x == m_layout.width; }

    // Hands the full row to the sink; its reason to stop, or an empty text.
    std::string nextRow()
    {
        // Clearing m_line makes the next pixel fetch a fresh buffer, so no row past the last one
        // is ever requested.
        ++m_row;
        m_x = 0;
        m_line = nullptr;
        return m_rows.rowDone();
    }

    // The end of the data on a complete picture: the last row, when no end
    // of line closed it, still goes to the sink.
    std::string finish() { return m_row < m_layout.height ? nextRow() : std::string(); }

    // Appends `count` pixels alternating between palette indices `first` and
    // `second`; false if either is past the palette or the sink gave no row
    // (failure() tells). Needs hasRoomFor(count).
    bool putRun(int count, std::uint32_t first, std::uint32_t second)
    {
        const std::uint32_t size = std::uint32_t(m_layout.paletteSize);
        if (first >= size || (count > 1 && second >= size) || !findLine())
            return false;
        const std::uint32_t colours[2] = {m_layout.palette[first], m_layout.palette[second]};
        // In RLE8 both indices are the same byte, so the colours are always equal there. In RLE4
        // they alternate: value 0x12 with count 3 gives indices 1, 2, 1.
        if (colours[0] == colours[1]) {
            std::fill_n(m_line + m_x, count, colours[0]);
        } else {
            for (int i = 0; i < count; ++i)
                m_line[m_x + i] = colours[i % 2];
        }
        m_x += count;
        return true;
    }

    // Appends one pixel of palette index `index`; false past the palette.
    bool put(std::uint32_t index)
    {
        if (index >= std::uint32_t(m_layout.paletteSize) || !findLine())
            return false;
        m_line[m_x++] = m_layout.palette[index];
        return true;
    }

    const std::string& failure() const { return m_rows.failure(); }

private:
    bool findLine()
    {
        if (m_line == nullptr)
            m_line = m_rows.row();
        return m_line != nullptr;
    }

    const BmpLayout& m_layout;
    BandWriter& m_rows;
    std::int64_t m_row = 0; // counted from the bottom
    std::int64_t m_x = 0;
    std::uint32_t* m_line = nullptr;
};

std::string badIndex() { return std::string("The BMP picture uses a colour its palette does not have."); }

} // namespace

std::string decodeBmpRle(ChunkedReader& reader, const BmpLayout& layout, BandWriter& rows)
{
    const bool fourBit = layout.encoding == BmpEncoding::Rle4;
    // dataEnd is -1 only when the length is unknown; readBmpLayout supplies the bytes to the end
    // of the file whenever the file's size is known.
    const std::int64_t dataEnd = layout.pixelBytes > 0 ? layout.pixelOffset + layout.pixelBytes : -1;
    RleWriter writer(layout, rows);
    const std::string cut = std::string("The BMP picture's compressed data ends before its last "
                                       "pixel: it is truncated.");
    const std::string overrun = std::string("The BMP picture's compressed data runs past the end "
                                           "of a row: it is damaged.");
    // This is tested after each take, so a code that straddles the stated end counts as running
    // past it.
    const auto beyondData = [&] { return dataEnd >= 0 && reader.consumed() > dataEnd; };

    for (;;) {
        const std::uint8_t* code = reader.take(2);
        // Running out of data is accepted only when every pixel has already been given.
        if (!code || beyondData())
            return writer.isComplete() ? writer.finish() : cut;
        const int count = code[0];
        const std::uint8_t value = code[1];
        if (count > 0) {
            if (!writer.hasRoomFor(count))
                return overrun;
            // In RLE4 the high nibble gives the first pixel of each pair.
            const std::uint32_t first = fourBit ? value >> 4 : value;
            const std::uint32_t second = fourBit ? value & 0x0F : value;
            if (!writer.putRun(count, first, second))
                return writer.failure().empty() ? badIndex() : writer.failure();
            continue;
        }
        switch (value) {
        case kEndOfLine:
            if (!writer.isRowFull())
                return std::string("A row of the BMP picture ends before its last pixel, "
                                      "which leaves pixels without a colour.");
            if (std::string stop = writer.nextRow(); !stop.empty())
                return stop;
            break;
        case kEndOfBitmap:
            return writer.isComplete() ? writer.finish() : cut;
        case kDelta: {
            const std::uint8_t* offset = reader.take(2);
            if (!offset || beyondData())
                return cut;
            // Only a zero offset, which moves nowhere, is allowed.
            if (offset[0] != 0 || offset[1] != 0)
                return std::string("The BMP picture skips pixels, which leaves them without "
                                      "a colour.");
            break;
        }
        default: {
            const int literal = value;
            if (!writer.hasRoomFor(literal))
                return overrun;
            // Literal runs occupy whole bytes padded to an even count. For example, 5 RLE4 pixels
            // take 3 bytes plus 1 pad byte, and 3 RLE8 pixels take 3 plus 1.
            const std::int64_t bytes = fourBit ? (literal + 1) / 2 : literal;
            const std::uint8_t* stored = reader.take(bytes + bytes % 2); // padded to 16 bits
            if (!stored || beyondData())
                return cut;
            for (int i = 0; i < literal; ++i) {
                const std::uint32_t index = fourBit ? (i % 2 == 0 ? stored[i / 2] >> 4 : stored[i / 2] & 0x0F)
                                              : stored[i];
                if (!writer.put(index))
                    return writer.failure().empty() ? badIndex() : writer.failure();
            }
            break;
        }
        }
    }
}

} // namespace decoding
