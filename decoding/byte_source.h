#pragma once

#include <cstdint>
#include <string>

namespace decoding {

// The bytes of one picture file, as a decoder reads them. Decoders read front
// to back with read(); a format that must jump (TIFF) uses readAt() where the
// source allows it. A source that hashes the file (the batch program's
// sha256) hashes exactly the bytes it hands out, so a file is read once.
class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Reads up to n bytes at the current position into `into`: the number
    // read, 0 at the end of the data, -1 on a read error (errorText() says
    // why). Reads fewer than n only at the end or on an error.
    virtual std::int64_t read(void* into, std::int64_t n) = 0;

    // The number of bytes in the whole source, or -1 when it cannot tell.
    virtual std::int64_t size() const = 0;

    // Whether readAt() works.
    virtual bool canReadAt() const { return false; }

    // Reads up to n bytes at `offset` from the start, without moving the
    // position read() uses; the same results as read(). Only where
    // canReadAt().
    virtual std::int64_t readAt(std::int64_t offset, void* into, std::int64_t n)
    {
        (void)offset, (void)into, (void)n;
        return -1;
    }

    // Why the last read failed, for the user.
    virtual std::string errorText() const = 0;
};

} // namespace decoding
