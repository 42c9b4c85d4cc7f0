#pragma once

#include <QtGlobal>

#include <memory>

class QIODevice;

namespace platform {

// Reads a device in large pieces through one fixed buffer, so that a decoder
// can walk a file of any size while holding only kCapacity bytes of it.
class ChunkedReader {
public:
    static constexpr qint64 kCapacity = 512 * 1024;

    // Reads at most `limit` bytes from the device's current position; a
    // negative limit means up to the end of the device.
    ChunkedReader(QIODevice& device, qint64 limit);

    // The next n bytes (n <= kCapacity) as one contiguous block, valid until
    // the next call; nullptr when the data ends (or the limit is reached)
    // before n bytes.
    const uchar* take(qint64 n)
    {
        if (m_end - m_next >= n) {
            const uchar* block = m_next;
            m_next += n;
            return block;
        }
        return takeAfterRefill(n);
    }

    // Skips n bytes of any size; false when the data ends first.
    bool skip(qint64 n);

    // Bytes handed out or skipped so far.
    qint64 consumed() const { return m_read - (m_end - m_next); }

private:
    const uchar* takeAfterRefill(qint64 n);
    bool refill(qint64 wanted);

    QIODevice& m_device;
    qint64 m_unread; // bytes left before the limit, or -1 for no limit
    qint64 m_read = 0; // bytes read from the device
    std::unique_ptr<uchar[]> m_buffer;
    uchar* m_next;
    uchar* m_end;
};

} // namespace platform
