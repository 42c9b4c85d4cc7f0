/*
 * Buffers reads from a ByteSource in one block of kCapacity bytes and hands out pointers into it,
 * optionally stopping after a byte limit. Each refill moves the unread tail to the front and then
 * reads more, so the bytes behind a returned pointer are moved or overwritten by the next refill.
 */
#include "chunked_reader.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace decoding {

// A negative limit means no limit, because refill caps its reads only while m_unread is zero or
// more.
ChunkedReader::ChunkedReader(ByteSource& source, std::int64_t limit)
    : m_source(source), m_unread(limit), m_buffer(new std::uint8_t[kCapacity]), m_next(m_buffer.get()),
      m_end(m_buffer.get())
{
}

const std::uint8_t* ChunkedReader::takeAfterRefill(std::int64_t n)
{
    assert(n <= kCapacity);
    if (!refill(n))
        return nullptr;
    const std::uint8_t* block = m_next;
    m_next += n;
    return block;
}

const std::uint8_t* ChunkedReader::takeUpTo(std::int64_t n, std::int64_t& got)
{
    // A short block at the end of the data is accepted here; got is 0 only when nothing at all is
    // left.
    if (m_end - m_next < n)
        refill(n);
    got = std::min<std::int64_t>(n, m_end - m_next);
    if (got == 0)
        return nullptr;
    const std::uint8_t* block = m_next;
    m_next += got;
    return block;
}

// Keeps the unconsumed tail, moves it to the front, and reads until at
// least `wanted` bytes are buffered or the data ends.
bool ChunkedReader::refill(std::int64_t wanted)
{
    const std::int64_t kept = m_end - m_next;
    std::memmove(m_buffer.get(), m_next, std::size_t(kept));
    m_next = m_buffer.get();
    m_end = m_next + kept;
    while (m_end - m_next < wanted) {
        std::int64_t room = kCapacity - (m_end - m_next);
        if (m_unread >= 0)
            room = std::min(room, m_unread);
        if (room == 0)
            return false;
        const std::int64_t got = m_source.read(m_end, room);
        // A read error is recorded in m_failed, while a plain end of data is not; both end the
        // refill.
        if (got < 0)
            m_failed = true;
        if (got <= 0)
            return false;
        m_end += got;
        m_read += got;
        if (m_unread >= 0)
            m_unread -= got;
    }
    return true;
}

bool ChunkedReader::skip(std::int64_t n)
{
    while (n > 0) {
        // Steps are capped at kCapacity because takeAfterRefill asserts that it never takes more
        // than the buffer holds.
        const std::int64_t step = std::min(n, kCapacity);
        if (!take(step))
            return false;
        n -= step;
    }
    return true;
}

} // namespace decoding
