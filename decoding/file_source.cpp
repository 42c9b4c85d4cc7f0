#include "file_source.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace decoding {

namespace {

// The size of the pieces the rest of a file is hashed in, and the scratch
// buffer each thread reuses for it.
constexpr std::size_t kHashBlockBytes = 1 << 20;

std::vector<unsigned char>& scratchBuffer()
{
    thread_local std::vector<unsigned char> buffer;
    if (buffer.size() < kHashBlockBytes)
        buffer.resize(kHashBlockBytes);
    return buffer;
}

std::string sentenceOf(int error)
{
    std::string text = std::strerror(error);
    if (!text.empty() && text.back() != '.')
        text += '.';
    return text;
}

std::string cannotOpen(int error) { return "The file could not be opened: " + sentenceOf(error); }

const char* kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "The file is a folder, not a regular file, so it is not read.";
    if (S_ISFIFO(mode))
        return "The file is a FIFO (named pipe), not a regular file, so it is not read.";
    if (S_ISSOCK(mode))
        return "The file is a socket, not a regular file, so it is not read.";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "The file is a device, not a regular file, so it is not read.";
    return "The file is not a regular file, so it is not read.";
}

} // namespace

struct FileSource::Digest {
    EVP_MD_CTX* context = nullptr;
    ~Digest() { EVP_MD_CTX_free(context); }
};

FileSource::FileSource() = default;

FileSource::~FileSource() { close(); }

void FileSource::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_size = -1;
    m_position = 0;
    m_hashed = 0;
    m_digest.reset();
}

std::string FileSource::open(const std::filesystem::path& path)
{
    close();
    m_error.clear();
    // Non-blocking, so that opening a FIFO returns at once instead of
    // waiting for a writer; the kind of file is checked on the descriptor
    // itself, so nothing can swap it between the check and the reading.
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return m_error = cannotOpen(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        m_error = cannotOpen(errno);
        ::close(fd);
        return m_error;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return m_error = kindOf(info.st_mode);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    m_fd = fd;
    m_size = info.st_size;
    return {};
}

void FileSource::startHashing()
{
    m_digest = std::make_unique<Digest>();
    m_digest->context = EVP_MD_CTX_new();
    if (!m_digest->context || EVP_DigestInit_ex(m_digest->context, EVP_sha256(), nullptr) != 1)
        m_digest.reset();
    m_hashed = 0;
}

std::int64_t FileSource::read(void* into, std::int64_t n)
{
    const std::int64_t got = readHashed(m_position, into, n);
    if (got > 0)
        m_position += got;
    return got;
}

std::int64_t FileSource::readAt(std::int64_t offset, void* into, std::int64_t n)
{
    if (offset < 0)
        return -1;
    if (m_digest && offset > m_hashed && !hashGapTo(offset))
        return -1;
    return readHashed(offset, into, n);
}

// Reads up to n bytes at offset (fewer only at the end), hashing those past
// the hashed frontier.
std::int64_t FileSource::readHashed(std::int64_t offset, void* into, std::int64_t n)
{
    if (m_fd < 0) {
        m_error = "The file is not open.";
        return -1;
    }
    auto* bytes = static_cast<unsigned char*>(into);
    std::int64_t got = 0;
    while (got < n) {
        const ssize_t piece = ::pread(m_fd, bytes + got, std::size_t(n - got), offset + got);
        if (piece < 0) {
            if (errno == EINTR)
                continue;
            m_error = sentenceOf(errno);
            return -1;
        }
        if (piece == 0)
            break;
        got += piece;
    }
    if (m_digest && offset <= m_hashed && offset + got > m_hashed) {
        const std::int64_t skip = m_hashed - offset;
        if (EVP_DigestUpdate(m_digest->context, bytes + skip, std::size_t(got - skip)) != 1) {
            m_error = "The file could not be hashed.";
            return -1;
        }
        m_hashed = offset + got;
    }
    return got;
}

// Reads and hashes the bytes between the hashed frontier and `offset`.
bool FileSource::hashGapTo(std::int64_t offset)
{
    std::vector<unsigned char>& buffer = scratchBuffer();
    while (m_hashed < offset) {
        const std::int64_t want = std::min<std::int64_t>(std::int64_t(buffer.size()), offset - m_hashed);
        const std::int64_t got = readHashed(m_hashed, buffer.data(), want);
        if (got < 0)
            return false;
        if (got == 0)
            return true; // the file ends before the offset: nothing there to hash
    }
    return true;
}

std::optional<std::string> FileSource::finishHash()
{
    if (!m_digest)
        return std::nullopt;
    // Whatever the decoder did not need, to the end of the file as it is now.
    std::vector<unsigned char>& buffer = scratchBuffer();
    for (;;) {
        const std::int64_t got = readHashed(m_hashed, buffer.data(), std::int64_t(buffer.size()));
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_digest->context, digest, &length) != 1) {
        m_error = "The file could not be hashed.";
        return std::nullopt;
    }
    m_digest.reset();
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

} // namespace decoding
