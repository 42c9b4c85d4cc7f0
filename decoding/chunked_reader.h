#pragma once

#include "byte_source.h"

#include <cstdint>
#include <memory>
#include <string>

namespace decoding {

// Reads a source in large pieces through one fixed buffer, so that a decoder
// can walk a file of any size while holding only kCapacity bytes of it.
class ChunkedReader {
public:
    static constexpr std::int64_t kCapacity = 512 * 1024;

    // Reads at most `limit` bytes from the source's current position; a
    // negative limit means up to the end of the source.
    ChunkedReader(ByteSource& source, std::int64_t limit);

    // The next n bytes (n <= kCapacity) as one contiguous block, valid until
    // the next call; nullptr when the data ends (or the limit is reached)
    // before n bytes, or a read fails (readFailed() tells which).
    const std::uint8_t* take(std::int64_t n)
    {
        if (m_end - m_next >= n) {
            const std::uint8_t* block = m_next;
            m_next += n;
            return block;
        }
        return takeAfterRefill(n);
    }

    // Up to n bytes (n <= kCapacity), fewer only where the data ends: how
    // many in `got`. nullptr only when none are left or a read failed.
    const std::uint8_t* takeUpTo(std::int64_t n, std::int64_t& got);

    // Skips n bytes of any size; false when the data ends first.
    bool skip(std::int64_t n);

    // Bytes handed out or skipped so far.
    std::int64_t consumed() const { return m_read - (m_end - m_next); }

    // Whether the source reported a read error (not merely its end), and why.
    bool readFailed() const { return m_failed; }
    std::string errorText() const { return m_source.errorText(); }

private:
    const std::uint8_t* takeAfterRefill(std::int64_t n);
    bool refill(std::int64_t wanted);

    ByteSource& m_source;
    std::int64_t m_unread; // bytes left before the limit, or -1 for no limit
    std::int64_t m_read = 0; // bytes read from the source
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::uint8_t* m_next;
    std::uint8_t* m_end;
    bool m_failed = false;
};

} // namespace decoding
