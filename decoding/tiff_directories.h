#pragma once

#include "byte_source.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace decoding {

// A TIFF's directories read straight from the file, for what libtiff does not
// tell as the file has it: the chain's length past libtiff's own stop, and
// the tags libtiff rewrites while reading a directory (a palette picture
// without its colour map becomes a grey one).
class TiffDirectories {
public:
    // Reads the file header from a source that allows readAt(); valid() is
    // false when it is no TIFF header. The "first" directory the tag
    // questions below read is the one at `directory` (a byte offset, as
    // libtiff's TIFFCurrentDirOffset gives it), or the file's first when 0.
    explicit TiffDirectories(ByteSource& source, std::uint64_t directory = 0);

    bool valid() const { return m_first != 0; }

    // Whether the first directory has the tag, and its first value when it
    // is one SHORT or LONG stored in the entry; nullopt when absent, of
    // another type, or unreadable.
    bool firstHasTag(std::uint16_t tag) const;
    std::optional<std::uint32_t> firstValue(std::uint16_t tag) const;
    // The first directory's tag as one RATIONAL (numerator, denominator), as
    // stored; nullopt when absent, of another type, or unreadable.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> firstRational(std::uint16_t tag) const;

    // The directories in the chain, each counted once: a directory counts
    // when its entry count and its link to the next can be read (libtiff's
    // rule); the count ends at a link of 0, at one that cannot be read, and
    // where the chain loops back. Work and memory are bounded: each
    // directory is read at most three times, nothing is kept per directory.
    std::int64_t countDirectories() const;

private:
    // The link of the directory at `offset`, or nullopt when it cannot be read.
    std::optional<std::uint64_t> linkAfter(std::uint64_t offset) const;
    bool readAt(std::uint64_t offset, void* into, std::int64_t n) const;
    // The first directory's entry for `tag` (its 12 or 20 bytes) in `bytes`;
    // false when there is none or the file ends first.
    bool firstEntry(std::uint16_t tag, std::uint8_t (&bytes)[20]) const;
    std::uint64_t number(const std::uint8_t* p, int bytes) const;

    ByteSource& m_source;
    bool m_bigEndian = false;
    bool m_big = false; // BigTIFF: 8-byte counts and offsets, 20-byte entries
    std::uint64_t m_first = 0;
    std::uint64_t m_chosen = 0; // the directory the tag questions read
};

} // namespace decoding
