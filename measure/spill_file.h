#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace measure {

// An unnamed temporary file of bytes, written at its end and read anywhere:
// where labelling keeps what waits beyond its share of memory. Made on
// first use in the folder TMPDIR names (/tmp when TMPDIR is unset or
// empty), unnamed where the file system allows (else named and removed at
// once), so it never shows and its space comes back when it is closed or
// the process ends however it ends.
//
// Writes go through a buffer of kBufferBytes and reach the file a buffer at
// a time; reads are served from the buffer where they reach into it. So a
// record appended costs a copy, not a system call.
//
// The first failure (the folder cannot take a file, the disk is full) is
// kept: append() and read() return false from then on, nothing more is
// written, and failure() says it with the system's words
// ("the temporary folder /tmp: No space left on device").
class SpillFile {
public:
    static constexpr std::size_t kBufferBytes = std::size_t(128) << 10;

    SpillFile() = default;
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;
    ~SpillFile();

    // Bytes appended so far (written or still in the buffer).
    std::uint64_t size() const { return m_flushed + m_buffer.size(); }

    // False when the bytes cannot be kept; then none of them count.
    bool append(const void* data, std::size_t bytes);
    // `bytes` from `offset`, which with them lies within size().
    bool read(std::uint64_t offset, void* data, std::size_t bytes);
    // Gives the file's space back; the next append() starts a new one.
    // A failure stays.
    void close();

    // Empty until something failed.
    const std::string& failure() const { return m_failure; }
    bool failed() const { return !m_failure.empty(); }

    // The folder spill files go to: TMPDIR, or /tmp.
    static std::string folder();

private:
    bool open();
    bool flush();
    void fail(int error);

    int m_fd = -1;
    std::uint64_t m_flushed = 0; // bytes in the file
    std::vector<char> m_buffer;  // bytes after them, not yet written
    std::string m_failure;
};

} // namespace measure
