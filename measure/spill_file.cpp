/*
 * Stores an append-only run of bytes in a memory buffer that spills into an unnamed temporary
 * file, opened by the first flush. append() fills m_buffer and calls flush() before a record would
 * push it past kBufferBytes. flush() writes the buffer at offset m_flushed and advances that mark,
 * so m_flushed plus the buffer's size is the logical length. read() splits a request at m_flushed:
 * bytes before it come from the file, the rest from the buffer. fail() keeps only the first error
 * message.
 */
#include "spill_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace measure {

SpillFile::~SpillFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string SpillFile::folder()
{
    const char* named = std::getenv("TMPDIR");
    std::string folder = named && *named ? named : "/tmp";
    // Trailing slashes go but a lone "/" stays, so "/tmp//" becomes "/tmp" and the name built in
    // open() has one separator.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

void SpillFile::fail(int error)
{
    if (m_failure.empty())
        m_failure = "the temporary folder " + folder() + ": " + std::strerror(error);
}

bool SpillFile::open()
{
    const std::string where = folder();
#ifdef O_TMPFILE
    m_fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (m_fd >= 0)
        return true;
    // Only a file system without unnamed files tries a name.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        fail(errno);
        return false;
    }
#endif
    std::string name = where + "/.skotula-spill-XXXXXX";
    // mkostemp fills in the six X characters in place, which is why name is a mutable string;
    // unlinking it at once leaves the descriptor as the file's only reference.
    m_fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (m_fd < 0) {
        fail(errno);
        return false;
    }
    ::unlink(name.c_str());
    return true;
}

bool SpillFile::flush()
{
    if (m_buffer.empty())
        return true;
    // A spill that never fills the buffer never opens a file.
    if (m_fd < 0 && !open())
        return false;
    const char* from = m_buffer.data();
    std::size_t left = m_buffer.size();
    std::uint64_t at = m_flushed;
    while (left > 0) {
        const ssize_t done = ::pwrite(m_fd, from, left, off_t(at));
        if (done < 0 && errno == EINTR)
            continue;
        // A write of zero bytes makes no progress; it is reported as ENOSPC instead of looping.
        if (done <= 0) {
            fail(done < 0 ? errno : ENOSPC);
            return false;
        }
        from += done;
        left -= std::size_t(done);
        at += std::uint64_t(done);
    }
    // The mark and the buffer change only after every byte is written, so a failed flush leaves
    // size() unchanged.
    m_flushed = at;
    m_buffer.clear();
    return true;
}

bool SpillFile::append(const void* data, std::size_t bytes)
{
    if (failed())
        return false;
    if (m_buffer.capacity() < kBufferBytes)
        m_buffer.reserve(kBufferBytes);
    // Example: 100 KiB buffered plus a 40 KiB record would pass 128 KiB, so the 100 KiB are
    // written first and the record starts an empty buffer.
    if (m_buffer.size() + bytes > kBufferBytes && !flush())
        return false;
    if (bytes > kBufferBytes) {
        // Larger than the buffer: straight to the file.
        m_buffer.assign(static_cast<const char*>(data), static_cast<const char*>(data) + bytes);
        const bool written = flush();
        // Swapping with an empty vector releases the oversized capacity, which clear() would keep;
        // the next append reserves kBufferBytes again.
        std::vector<char>().swap(m_buffer);
        return written;
    }
    const auto* from = static_cast<const char*>(data);
    m_buffer.insert(m_buffer.end(), from, from + bytes);
    return true;
}

bool SpillFile::read(std::uint64_t offset, void* data, std::size_t bytes)
{
    if (failed() || offset + bytes > size())
        return false;
    auto* into = static_cast<char*>(data);
    // The part in the file.
    while (bytes > 0 && offset < m_flushed) {
        // Each pread stops at m_flushed, so a read that crosses into the buffer finishes with the
        // copy below.
        const std::size_t want = std::size_t(std::min<std::uint64_t>(bytes, m_flushed - offset));
        const ssize_t done = ::pread(m_fd, into, want, off_t(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            // A zero-byte read before m_flushed means the file holds less than was written; it
            // counts as EIO.
            fail(done < 0 ? errno : EIO);
            return false;
        }
        into += done;
        offset += std::uint64_t(done);
        bytes -= std::size_t(done);
    }
    // The part still in the buffer.
    if (bytes > 0)
        std::memcpy(into, m_buffer.data() + (offset - m_flushed), bytes);
    return true;
}

void SpillFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // m_failure is left as it is, so a failure survives close().
    m_fd = -1;
    m_flushed = 0;
    std::vector<char>().swap(m_buffer);
}

} // namespace measure
