/*
 * Implements ChunkedReader's slow paths: a refill moves the unconsumed tail to the buffer's front
 * and reads from the device until enough bytes are buffered. Skipping large counts is done in
 * steps of at most one buffer.
 */
#include "chunked_reader.h"

#include <QIODevice>

#include <cstring>

namespace platform {

ChunkedReader::ChunkedReader(QIODevice& device, qint64 limit)
    : m_device(device), m_unread(limit), m_buffer(new uchar[kCapacity]), m_next(m_buffer.get()),
      m_end(m_buffer.get())
{
}

const uchar* ChunkedReader::takeAfterRefill(qint64 n)
{
    Q_ASSERT(n <= kCapacity);
    if (!refill(n))
        return nullptr;
    const uchar* block = m_next;
    m_next += n;
    return block;
}

// Keeps the unconsumed tail, moves it to the front, and reads until at
// least `wanted` bytes are buffered or the data ends.
bool ChunkedReader::refill(qint64 wanted)
{
    const qint64 kept = m_end - m_next;
    // The tail and the front may overlap, hence memmove. Keeping the tail makes the returned block
    // contiguous.
    std::memmove(m_buffer.get(), m_next, size_t(kept));
    m_next = m_buffer.get();
    m_end = m_next + kept;
    while (m_end - m_next < wanted) {
        qint64 room = kCapacity - (m_end - m_next);
        // Never reads past the limit, so the device's position ends at most `limit` bytes on.
        if (m_unread >= 0)
            room = qMin(room, m_unread);
        if (room == 0)
            return false;
        const qint64 got = m_device.read(reinterpret_cast<char*>(m_end), room);
        if (got <= 0)
            return false;
        m_end += got;
        m_read += got;
        if (m_unread >= 0)
            m_unread -= got;
    }
    return true;
}

bool ChunkedReader::skip(qint64 n)
{
    while (n > 0) {
        // Each take must fit the buffer, so larger skips are split.
        const qint64 step = qMin(n, kCapacity);
        if (!take(step))
            return false;
        n -= step;
    }
    return true;
}

} // namespace platform
