/*
 * Reads a TIFF or BigTIFF header and the directory chain straight from the byte source, without
 * libtiff. The constructor settles byte order, classic or BigTIFF layout and the first directory's
 * offset, and every other method reads through those. The lookups scan one chosen directory's
 * entries for a tag. countDirectories follows the links with cycle detection, so a chain that
 * loops back is counted once per directory.
 */
#include "tiff_directories.h"

#include <cstring>

namespace decoding {

TiffDirectories::TiffDirectories(ByteSource& source, std::uint64_t directory) : m_source(source)
{
    std::uint8_t head[16];
    // An unreadable header or an unknown byte-order mark returns early and leaves the members at
    // their defaults.
    if (!readAt(0, head, 8))
        return;
    if (head[0] == 'I' && head[1] == 'I')
        m_bigEndian = false;
    else if (head[0] == 'M' && head[1] == 'M')
        m_bigEndian = true;
    else
        return;
    const std::uint64_t version = number(head + 2, 2);
    if (version == 42) {
        m_first = number(head + 4, 4);
    } else if (version == 43 && readAt(0, head, 16) && number(head + 4, 2) == 8) {
        m_big = true;
        m_first = number(head + 8, 8);
    }
    // A nonzero argument is used directly as a file offset; 0 picks the first directory.
    m_chosen = directory != 0 ? directory : m_first;
}

bool TiffDirectories::readAt(std::uint64_t offset, void* into, std::int64_t n) const
{
    // Refuses ranges whose end would pass INT64_MAX before converting to the source's signed
    // offsets; a short read counts as failure.
    if (offset > std::uint64_t(INT64_MAX) - std::uint64_t(n))
        return false;
    return m_source.readAt(std::int64_t(offset), into, n) == n;
}

std::uint64_t TiffDirectories::number(const std::uint8_t* p, int bytes) const
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = m_bigEndian ? (value << 8) | p[i] : value | (std::uint64_t(p[i]) << (8 * i));
    return value;
}

std::optional<std::uint64_t> TiffDirectories::linkAfter(std::uint64_t offset) const
{
    const int countBytes = m_big ? 8 : 2;
    const int entryBytes = m_big ? 20 : 12;
    const int linkBytes = m_big ? 8 : 4;
    std::uint8_t bytes[8];
    if (!readAt(offset, bytes, countBytes))
        return std::nullopt;
    const std::uint64_t entries = number(bytes, countBytes);
    if (entries > 0xFFFF) // libtiff's own sanity bound on a BigTIFF directory
        return std::nullopt;
    // The link follows the entries: 2 + 12n bytes in classic TIFF, 8 + 20n in BigTIFF. For 10
    // entries at offset 8 it is at 130. The at < offset test catches wrap-around.
    const std::uint64_t at = offset + std::uint64_t(countBytes) + entries * std::uint64_t(entryBytes);
    if (at < offset || !readAt(at, bytes, linkBytes))
        return std::nullopt;
    return number(bytes, linkBytes);
}

bool TiffDirectories::firstHasTag(std::uint16_t tag) const
{
    const int countBytes = m_big ? 8 : 2;
    const int entryBytes = m_big ? 20 : 12;
    std::uint8_t bytes[20];
    if (!valid() || !readAt(m_chosen, bytes, countBytes))
        return false;
    const std::uint64_t entries = number(bytes, countBytes);
    // The i <= 0xFFFF bound caps the scan at 65536 entries whatever count the directory claims.
    for (std::uint64_t i = 0; i < entries && i <= 0xFFFF; ++i) {
        if (!readAt(m_chosen + std::uint64_t(countBytes) + i * std::uint64_t(entryBytes), bytes, entryBytes))
            return false;
        if (number(bytes, 2) == tag)
            return true;
    }
    return false;
}

bool TiffDirectories::firstEntry(std::uint16_t tag, std::uint8_t (&bytes)[20]) const
{
    const int countBytes = m_big ? 8 : 2;
    const int entryBytes = m_big ? 20 : 12;
    // On true, bytes holds the matching entry; on false its contents are unspecified.
    if (!valid() || !readAt(m_chosen, bytes, countBytes))
        return false;
    const std::uint64_t entries = number(bytes, countBytes);
    for (std::uint64_t i = 0; i < entries && i <= 0xFFFF; ++i) {
        if (!readAt(m_chosen + std::uint64_t(countBytes) + i * std::uint64_t(entryBytes), bytes, entryBytes))
            return false;
        if (number(bytes, 2) == tag)
            return true;
    }
    return false;
}

std::optional<std::uint32_t> TiffDirectories::firstValue(std::uint16_t tag) const
{
    std::uint8_t bytes[20];
    if (!firstEntry(tag, bytes))
        return std::nullopt;
    const std::uint64_t type = number(bytes + 2, 2);
    const std::uint64_t count = number(bytes + 4, m_big ? 8 : 4);
    // The value field starts at byte 8 of a classic entry and byte 12 of a BigTIFF one; only the
    // first value is read from it.
    const std::uint8_t* value = bytes + (m_big ? 12 : 8);
    if (count < 1)
        return std::nullopt;
    if (type == 3) // SHORT
        return std::uint32_t(number(value, 2));
    if (type == 4) // LONG
        return std::uint32_t(number(value, 4));
    return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> TiffDirectories::firstRational(std::uint16_t tag) const
{
    std::uint8_t bytes[20];
    if (!firstEntry(tag, bytes))
        return std::nullopt;
    const std::uint64_t type = number(bytes + 2, 2);
    const std::uint64_t count = number(bytes + 4, m_big ? 8 : 4);
    if (type != 5 || count < 1) // RATIONAL: two LONGs
        return std::nullopt;
    std::uint8_t pair[8];
    // A classic entry's 4-byte field cannot hold a rational's 8 bytes, so there it is an offset to
    // them.
    if (m_big) {
        // Eight bytes fit in a BigTIFF entry itself.
        std::memcpy(pair, bytes + 12, 8);
    } else if (!readAt(number(bytes + 8, 4), pair, 8)) {
        return std::nullopt;
    }
    return std::pair{std::uint32_t(number(pair, 4)), std::uint32_t(number(pair + 4, 4))};
}

std::int64_t TiffDirectories::countDirectories() const
{
    if (!valid())
        return 0;
    // Brent's cycle finding over the chain of links: directories along the
    // way until the chain ends, or the tail and the loop it ends in.
    std::optional<std::uint64_t> link = linkAfter(m_first);
    if (!link)
        return 0;
    // power is Brent's window length and loop counts steps since the tortoise last moved, so when
    // the pointers meet, loop is the cycle length.
    std::int64_t power = 1, loop = 1, walked = 1; // walked: directories before the hare
    std::uint64_t tortoise = m_first;
    std::uint64_t hare = *link;
    while (hare != tortoise) {
        // A zero or unreadable link ends the chain. For A→B→C→0, walked reaches 3 just as hare
        // becomes 0, and 3 is returned.
        if (hare == 0 || !(link = linkAfter(hare)))
            return walked;
        if (power == loop) {
            tortoise = hare;
            power *= 2;
            loop = 0;
        }
        hare = *link;
        ++loop;
        ++walked;
    }
    const auto next = [this](std::uint64_t offset) { return linkAfter(offset).value_or(0); };
    // A loop of `loop` directories; the tail before it is found by walking
    // two pointers `loop` apart from the start until they meet.
    tortoise = hare = m_first;
    for (std::int64_t i = 0; i < loop; ++i)
        hare = next(hare);
    std::int64_t tail = 0;
    // tail counts the directories before the loop. For A→B→A, loop is 2 and tail is 0, giving 2; a
    // self-link A→A gives 1.
    while (tortoise != hare) {
        tortoise = next(tortoise);
        hare = next(hare);
        ++tail;
    }
    return tail + loop;
}

} // namespace decoding
