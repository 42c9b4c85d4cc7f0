#pragma once

#include "byte_source.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace decoding {

// A picture file read straight from the operating system, by a path given as
// the bytes the system knows it by. Only regular files are read: a FIFO, a
// device, a socket or a folder is refused before anything is read from it,
// so no caller ever blocks on a pipe that nobody writes.
//
// Optionally computes the SHA-256 of the file while the decoder reads it:
// the bytes hashed are the bytes handed out, in file order; finishHash()
// then reads whatever the decoder left (a camera's trailer after a JPEG's
// end) to the end of the file, so a file is read once. readAt() keeps the
// hash whole: bytes it reads at the hashed frontier are hashed as they are
// handed out; a jump ahead first reads and hashes the gap; a read behind
// the frontier is not hashed again (those bytes were hashed when first
// read, so a file changed meanwhile gives the decoder other bytes than
// those hashed; a decoder that reads forward, as BMP and JPEG do, never
// sees that).
class FileSource final : public ByteSource {
public:
    FileSource();
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Opens `path` for reading: an empty text, or why not, a sentence for
    // the user ("The file could not be opened: No such file or directory.",
    // "The file is a FIFO (named pipe), not a regular file, so it is not
    // read."). Any file opened before is closed first.
    std::string open(const std::filesystem::path& path);

    // Hash the bytes read from now on; call right after open().
    void startHashing();

    // The SHA-256 of the whole file as 64 lower-case hex digits, after
    // reading the rest of it; nothing when it could not be read or hashing
    // was not started (errorText() then says why).
    std::optional<std::string> finishHash();

    std::int64_t read(void* into, std::int64_t n) override;
    std::int64_t size() const override { return m_size; }
    bool canReadAt() const override { return true; }
    std::int64_t readAt(std::int64_t offset, void* into, std::int64_t n) override;
    std::string errorText() const override { return m_error; }

    void close();

private:
    std::int64_t readHashed(std::int64_t offset, void* into, std::int64_t n);
    bool hashGapTo(std::int64_t offset);

    struct Digest;
    int m_fd = -1;
    std::int64_t m_size = -1;
    std::int64_t m_position = 0;
    std::int64_t m_hashed = 0; // bytes [0, m_hashed) are in the digest
    std::unique_ptr<Digest> m_digest; // null when not hashing
    std::string m_error;
};

} // namespace decoding
