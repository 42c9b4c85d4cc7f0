#pragma once

#include "decode_limits.h"
#include "picture_sink.h"

#include <cstdint>
#include <string>

namespace decoding {

// Rows per band: about kBandBytes of 32-bit pixels, at least one row.
inline constexpr std::int64_t kBandBytes = 512 * 1024;
inline std::int64_t rowsPerBand(std::int64_t width, std::int64_t height)
{
    const std::int64_t rows = kBandBytes / (width * 4);
    return rows < 1 ? 1 : (rows > height ? height : rows);
}

// A band is at least one row, so a picture whose row of 32-bit pixels takes
// more than this has bands beyond the few megabytes a sink plans for.
inline constexpr std::int64_t kLargestPlannedBandBytes = std::int64_t(4) << 20;

// What a band of a picture `width` pixels wide takes beyond the planned few
// megabytes: the whole one-row band when a row alone is larger, else 0. A
// decoder adds it to PictureHeader::wholePictureBytes, so that a sink sharing
// a memory budget counts it like any other memory the picture needs.
inline std::uint64_t oversizedBandBytes(std::int64_t width)
{
    const std::uint64_t row = std::uint64_t(width) * 4;
    return row > std::uint64_t(kLargestPlannedBandBytes) ? row : 0;
}

// The same for a buffer of `bytes` a decoder holds beside its bands (a row of
// stored samples, a row of tiles): 0 when it is no larger than a band.
inline std::uint64_t heldBeyondBands(std::uint64_t bytes)
{
    return bytes > std::uint64_t(kLargestPlannedBandBytes) ? bytes : 0;
}

// The refusal when a sink has no memory for a band.
inline constexpr const char* kNoMemoryForRows = "There is not enough memory for the picture's rows.";

// Hands a picture's rows to a sink one at a time in the order a file stores
// them, asking for a band when the first of its rows comes and reporting it
// done after its last. A bottom-up file's first row is the picture's last:
// its bands run from the bottom of the picture up, and inside each band the
// rows are filled from the band's last up.
class BandWriter {
public:
    BandWriter(PictureSink& sink, std::int64_t width, std::int64_t height, bool bottomUp)
        : m_sink(sink), m_height(height), m_bottomUp(bottomUp), m_bandRows(rowsPerBand(width, height))
    {
    }

    // Where the next stored row goes; nullptr when the sink gave no memory
    // (failure() then says so).
    std::uint32_t* row()
    {
        if (m_row == m_bandEnd && !openBand())
            return nullptr;
        const std::int64_t line = m_bottomUp ? m_height - 1 - m_row : m_row;
        return m_band.pixels + (line - m_bandFirst) * m_band.stride;
    }

    // The row from row() is written. An empty text, or the sink's reason
    // for stopping.
    std::string rowDone()
    {
        ++m_row;
        if (m_row != m_bandEnd)
            return {};
        return m_sink.rowsDone(m_bandFirst, m_bandEnd - m_bandStart);
    }

    std::int64_t rowsWritten() const { return m_row; }
    const std::string& failure() const { return m_failure; }

private:
    bool openBand()
    {
        m_bandStart = m_row;
        m_bandEnd = m_row + m_bandRows < m_height ? m_row + m_bandRows : m_height;
        m_bandFirst = m_bottomUp ? m_height - m_bandEnd : m_bandStart;
        m_band = m_sink.band(m_bandFirst, m_bandEnd - m_bandStart);
        if (m_band.pixels == nullptr) {
            m_failure = kNoMemoryForRows;
            return false;
        }
        return true;
    }

    PictureSink& m_sink;
    std::int64_t m_height;
    bool m_bottomUp;
    std::int64_t m_bandRows;
    std::int64_t m_row = 0; // stored rows written, in file order
    std::int64_t m_bandStart = 0; // first stored row of the open band
    std::int64_t m_bandEnd = 0; // one past its last
    std::int64_t m_bandFirst = 0; // its first row in picture order
    RowBand m_band;
    std::string m_failure;
};

// Checks a header's size against the limits, the way every decoder refuses:
// an empty text when the picture may be decoded.
std::string checkPictureSize(std::int64_t width, std::int64_t height, const DecodeLimits& limits);

} // namespace decoding
