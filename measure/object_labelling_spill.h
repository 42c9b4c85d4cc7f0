#pragma once

// Where the object labeller's finished objects wait when too many wait at
// once: an unnamed temporary file, and the compact form they take there.
// Internal to measure/.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "spill_file.h"

namespace measure::labelling {

// The waiting objects' file: an unnamed temporary file in TMPDIR, written
// through a buffer (see measure/spill_file.h).
using SpillFile = measure::SpillFile;

// Bytes read back from the spill file at a time, over all its runs together.
constexpr std::size_t kReadBackBytes = std::size_t(1) << 20;

// An object's key from the scan row and column of its first pixel in the
// feeding order.
constexpr std::uint64_t keyOf(std::int64_t scanRow, std::int64_t scanColumn)
{
    return (std::uint64_t(scanRow) << 32) | std::uint64_t(std::uint32_t(scanColumn));
}
// Top-down the first pixel fed is the first in reading order.
constexpr std::uint64_t topDownKey(std::int64_t top, std::int64_t firstX) { return keyOf(top, firstX); }

// Finished objects as they wait in the spill file: each whole number a
// varint (seven bits a byte), relative to the object itself or to the object
// before it, so that a speck takes about 11 bytes instead of the 72 of its
// fields: writing the file costs in the kernel's copying, by the byte. The
// core's fields first, then each part's as the part gives them
// (Part::kFields whole numbers, best small for small objects: relative to
// the object's pixels, left or top, which come before).
template <class Object, class... Parts>
class ObjectCodec {
public:
    static constexpr std::size_t kCoreFields = 7;
    static constexpr std::size_t kFields = kCoreFields + (std::size_t{0} + ... + Parts::kFields);
    // At most ten bytes a field.
    static constexpr std::size_t kMaxBytes = kFields * 10;

    // `seq` orders the objects top-down (bottom-up: 0). Writes at most
    // kMaxBytes at `out`; returns the end of what it wrote.
    std::uint8_t* encode(std::uint8_t* out, std::uint64_t seq, const Object& o)
    {
        std::uint64_t v[kFields];
        v[0] = zigzag(std::int64_t(seq - m_seq));
        v[1] = (o.pixels << 1) | (o.touchesEdge ? 1 : 0);
        v[2] = zigzag(o.top - m_top);
        v[3] = std::uint64_t(o.firstX);
        v[4] = std::uint64_t(o.height);
        v[5] = o.holePixels;
        // 0, one byte, top-down, where the key follows from the fields above.
        v[6] = zigzag(std::int64_t(o.key - topDownKey(o.top, o.firstX)));
        std::uint64_t* part = v + kCoreFields;
        ((Parts::toFields(o, part), part += Parts::kFields), ...);
        for (const std::uint64_t field : v)
            out = putVarint(out, field);
        m_seq = seq;
        m_top = o.top;
        return out;
    }

    // The object at `p`, or null when [p, end) ends before it does.
    const std::uint8_t* decode(const std::uint8_t* p, const std::uint8_t* end, std::uint64_t& seq, Object& o)
    {
        std::uint64_t v[kFields];
        for (std::uint64_t& field : v) {
            p = getVarint(p, end, field);
            if (!p)
                return nullptr;
        }
        seq = m_seq + std::uint64_t(unzigzag(v[0]));
        o.number = 0;
        o.pixels = v[1] >> 1;
        o.touchesEdge = (v[1] & 1) != 0;
        o.top = m_top + unzigzag(v[2]);
        o.firstY = o.top;
        o.firstX = std::int64_t(v[3]);
        o.height = std::int64_t(v[4]);
        o.holePixels = v[5];
        o.key = topDownKey(o.top, o.firstX) + std::uint64_t(unzigzag(v[6]));
        o.lastFedX = 0;
        const std::uint64_t* part = v + kCoreFields;
        ((Parts::fromFields(part, o), part += Parts::kFields), ...);
        m_seq = seq;
        m_top = o.top;
        return p;
    }

private:
    static std::uint64_t zigzag(std::int64_t v) { return (std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63); }
    static std::int64_t unzigzag(std::uint64_t u) { return std::int64_t(u >> 1) ^ -std::int64_t(u & 1); }

    static std::uint8_t* putVarint(std::uint8_t* out, std::uint64_t v)
    {
        while (v >= 0x80) {
            *out++ = std::uint8_t(v | 0x80);
            v >>= 7;
        }
        *out++ = std::uint8_t(v);
        return out;
    }

    static const std::uint8_t* getVarint(const std::uint8_t* p, const std::uint8_t* end, std::uint64_t& v)
    {
        if (p < end && *p < 0x80) { // most fields of small objects
            v = *p;
            return p + 1;
        }
        v = 0;
        for (int shift = 0; p < end && shift < 64; shift += 7) {
            const std::uint8_t byte = *p++;
            v |= std::uint64_t(byte & 0x7F) << shift;
            if (!(byte & 0x80))
                return p;
        }
        return nullptr;
    }

    std::uint64_t m_seq = 0;
    std::int64_t m_top = 0;
};

} // namespace measure::labelling
