/*
 * Walks a JPEG stream's markers to learn how much work and memory decoding it would take, without
 * decoding any picture data. StreamReader gives the stream's bytes in order from a fixed window of
 * the source through readAt, so it leaves the source's own position untouched. readJpegStreamFacts
 * reads the first frame header into one Component per channel and derives the block counts and
 * coefficient-buffer size from it. For a sequential stream that is the whole answer. For a
 * progressive one it goes on through every scan header, skipping the coded data between them, and
 * adds up the block visits of each scan.
 */
#include "jpeg_stream_facts.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace decoding {
namespace {

// The stream's bytes in order, read in blocks.
class StreamReader {
public:
    // Covers bytes [offset, offset + bytes) of the source; nothing is read until the first byte()
    // call.
    StreamReader(ByteSource& source, std::uint64_t offset, std::uint64_t bytes)
        : m_source(source), m_next(offset), m_end(offset + bytes)
    {
    }

    // The next byte, or -1 at the end of the stream or on a read error.
    int byte()
    {
        if (m_at == m_filled && !fill())
            return -1;
        return m_block[m_at++];
    }

    // Skips buffered bytes first; the rest only moves the read offset, so a long segment is passed
    // over without being read. It fails when it would pass the window's end.
    bool skip(std::uint64_t n)
    {
        const std::uint64_t buffered = m_filled - m_at;
        if (n <= buffered) {
            m_at += std::size_t(n);
            return true;
        }
        n -= buffered;
        m_at = m_filled;
        if (n > m_end - m_next)
            return false;
        m_next += n;
        return true;
    }

    // Skips entropy-coded data up to the next marker, whose code it returns
    // (-1 at the end): 0xFF 0x00 is a coded 0xFF, 0xFF 0xD0..0xD7 a restart.
    int nextMarkerAfterData()
    {
        for (;;) {
            if (m_at == m_filled && !fill())
                return -1;
            const auto* start = m_block.data() + m_at;
            // Only a 0xFF can begin a marker, so everything before one is coded data and is
            // stepped over in a single search.
            const void* found = std::memchr(start, 0xFF, m_filled - m_at);
            if (!found) {
                m_at = m_filled;
                continue;
            }
            m_at += std::size_t(static_cast<const std::uint8_t*>(found) - start) + 1;
            int code = byte();
            // Runs of 0xFF are fill bytes before a marker code.
            while (code == 0xFF)
                code = byte();
            if (code < 0)
                return -1;
            if (code != 0 && (code < 0xD0 || code > 0xD7))
                return code;
        }
    }

private:
    // False at the window's end or when the source returns no bytes or an error; either way byte()
    // then yields -1.
    bool fill()
    {
        if (m_next >= m_end)
            return false;
        // The headers of a baseline stream are in its first few kilobytes;
        // only a progressive stream is read on, in larger blocks.
        m_block.resize(m_block.empty() ? 4096 : std::size_t(64) << 10);
        // Never reads past the window, so the last block may be short.
        const std::int64_t n = std::int64_t(std::min<std::uint64_t>(m_block.size(), m_end - m_next));
        const std::int64_t got = m_source.readAt(std::int64_t(m_next), m_block.data(), n);
        if (got <= 0)
            return false;
        m_next += std::uint64_t(got);
        m_at = 0;
        m_filled = std::size_t(got);
        return true;
    }

    ByteSource& m_source;
    std::uint64_t m_next;
    std::uint64_t m_end;
    std::vector<std::uint8_t> m_block;
    std::size_t m_at = 0;
    std::size_t m_filled = 0;
};

// One frame component: its id, its sampling factors and the block counts derived from them.
struct Component {
    int id = 0;
    int h = 1;
    int v = 1;
    std::uint64_t widthInBlocks = 0;
    std::uint64_t blocksPerScan = 0; // block visits of a scan that includes it
};

bool isFrameHeader(int code)
{
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

} // namespace

// Nothing when the window does not start with 0xFF 0xD8, when the frame header is cut off or
// inconsistent, or when no frame header comes before the stream stops. A malformed segment after
// the frame only ends the walk early.
std::optional<JpegStreamFacts> readJpegStreamFacts(ByteSource& source, std::uint64_t offset, std::uint64_t bytes)
{
    StreamReader in(source, offset, bytes);
    if (in.byte() != 0xFF || in.byte() != 0xD8)
        return std::nullopt;
    JpegStreamFacts facts;
    std::vector<Component> components;
    const auto length = [&in]() -> int {
        const int high = in.byte(), low = in.byte();
        return high < 0 || low < 0 ? -1 : (high << 8) | low;
    };
    int code = 0;
    bool inScanData = false;
    // Outside scan data a marker must follow at once; any other byte ends the walk.
    for (;;) {
        if (inScanData) {
            code = in.nextMarkerAfterData();
        } else {
            int b = in.byte();
            if (b != 0xFF)
                break;
            while (b == 0xFF)
                b = in.byte();
            code = b;
        }
        if (code < 0 || code == 0xD9)
            break;
        // Restart markers have no length field, so reading a length after one would misread the
        // next bytes.
        if (code >= 0xD0 && code <= 0xD7)
            continue; // a restart outside scan data carries no segment
        const int segment = length();
        if (segment < 2)
            break;
        // Only the first frame header is used. Its six bytes are precision, height (2), width (2)
        // and component count.
        if (isFrameHeader(code) && components.empty()) {
            std::uint8_t frame[6];
            for (std::uint8_t& f : frame) {
                const int b = in.byte();
                if (b < 0)
                    return std::nullopt;
                f = std::uint8_t(b);
            }
            const std::uint64_t height = (std::uint64_t(frame[1]) << 8) | frame[2];
            const std::uint64_t width = (std::uint64_t(frame[3]) << 8) | frame[4];
            const int count = frame[5];
            int hMax = 1, vMax = 1;
            for (int i = 0; i < count; ++i) {
                Component c;
                c.id = in.byte();
                const int sampling = in.byte();
                if (in.byte() < 0 || sampling <= 0)
                    return std::nullopt;
                // A zero factor is raised to 1, so none of the divisions below can be by zero.
                c.h = std::max(1, sampling >> 4);
                c.v = std::max(1, sampling & 15);
                hMax = std::max(hMax, c.h);
                vMax = std::max(vMax, c.v);
                components.push_back(c);
            }
            if (components.empty() || segment != 8 + 3 * count)
                return std::nullopt;
            facts.progressive = code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
            // Example for 4:2:0, 100 × 60: hMax = vMax = 2 and mcuRows = ceil(60 / 16) = 4. Luma
            // has width ceil(200 / 16) = 13 and height 8 blocks, so 104 visits a scan and 14 × 8 ×
            // 128 = 14336 coefficient bytes. Each chroma component has 7 × 4 = 28 blocks.
            const std::uint64_t mcuRows = ceilDiv(height, 8 * std::uint64_t(vMax));
            for (Component& c : components) {
                c.widthInBlocks = ceilDiv(width * std::uint64_t(c.h), 8 * std::uint64_t(hMax));
                const std::uint64_t heightInBlocks = ceilDiv(height * std::uint64_t(c.v), 8 * std::uint64_t(vMax));
                c.blocksPerScan = c.widthInBlocks * std::uint64_t(c.v) * mcuRows;
                facts.pictureBlocks += c.widthInBlocks * heightInBlocks;
                facts.coefficientBytes += ceilDiv(c.widthInBlocks, std::uint64_t(c.h)) * std::uint64_t(c.h)
                                          * ceilDiv(heightInBlocks, std::uint64_t(c.v)) * std::uint64_t(c.v) * 64 * 2;
            }
            // A sequential stream is fully described by its frame, so the rest is not read.
            if (!facts.progressive)
                return facts;
            continue;
        }
        if (code == 0xDA && !components.empty()) {
            const int count = in.byte();
            if (count < 1 || segment != 6 + 2 * count)
                break;
            ++facts.scans;
            for (int i = 0; i < count; ++i) {
                const int id = in.byte();
                in.byte();
                // A scan visits every block of each component it names, so it adds that
                // component's blocksPerScan.
                for (const Component& c : components)
                    if (c.id == id)
                        facts.blockVisits += c.blocksPerScan;
            }
            // Spectral start, spectral end and the approximation byte close the scan header; coded
            // data follows it.
            if (!in.skip(3))
                break;
            inScanData = true;
            continue;
        }
        // Any other segment comes between scans, so the bytes after it are markers again.
        inScanData = false;
        if (!in.skip(std::uint64_t(segment) - 2))
            break;
    }
    if (components.empty())
        return std::nullopt;
    return facts;
}

} // namespace decoding
