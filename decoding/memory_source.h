/*
 * Serves bytes already in memory through the ByteSource interface. read() goes through readAt()
 * from a kept position and advances it by what was copied, so both calls share one bounds check.
 * readAt() leaves that position untouched.
 */
#pragma once

#include "byte_source.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace decoding {

// A file already in memory (tests, fuzzing): the bytes are not copied and
// must outlive the source.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : m_bytes(bytes) {}

    std::int64_t read(void* into, std::int64_t n) override
    {
        const std::int64_t got = readAt(m_position, into, n);
        m_position += got;
        return got;
    }

    std::int64_t size() const override { return std::int64_t(m_bytes.size()); }
    bool canReadAt() const override { return true; }

    std::int64_t readAt(std::int64_t offset, void* into, std::int64_t n) override
    {
        if (offset < 0 || n < 0)
            return -1;
        // Past the end, left is 0 and the read returns 0. For example, size 10, offset 8 and n 5
        // copy 2 bytes.
        const std::int64_t left = std::max<std::int64_t>(0, size() - offset);
        const std::int64_t got = std::min(n, left);
        if (got > 0)
            std::memcpy(into, m_bytes.data() + offset, std::size_t(got));
        return got;
    }

    std::string errorText() const override { return {}; }

private:
    std::string_view m_bytes;
    std::int64_t m_position = 0;
};

} // namespace decoding
