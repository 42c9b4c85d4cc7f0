// The file source: the digest is that of the whole file however the decoder
// read it (front to back, stopping early, jumping with readAt), and files
// that are not regular are refused before they are read.

#include "decoding/file_source.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lower-case hex SHA-256 of the bytes, made with OpenSSL's one-shot EVP_Digest, which gives 32
// bytes and so 64 characters. The tests compare it as text with finishHash(), so both must use the
// same hex form.
std::string sha256Of(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        // The buffer size of 3 holds two hex digits and the terminator.
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

class FileSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps parallel test runs from sharing the folder. TearDown removes the
        // folder and everything created in it.
        m_dir = std::filesystem::temp_directory_path() / ("skotula-file-source-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        // Larger than the source's hashing block, so the rest is hashed in pieces.
        std::mt19937 random(7);
        // That is 3,145,851 bytes. The extra 123 bytes mean the size is not a multiple of any
        // power-of-two block size.
        m_bytes.resize(3 * 1024 * 1024 + 123);
        for (char& c : m_bytes)
            c = char(random());
        m_path = m_dir / "picture.bin";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before any test opens it.
        std::ofstream(m_path, std::ios::binary).write(m_bytes.data(), std::streamsize(m_bytes.size()));
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::filesystem::path m_dir;
    std::filesystem::path m_path;
    std::string m_bytes;
};

struct ReadPattern {
    const char* name;
    std::function<void(decoding::FileSource&, const std::string&)> reads;
};

TEST_F(FileSourceTest, DigestIsOfTheWholeFileHoweverItWasRead)
{
    // Each pattern runs on a fresh FileSource, with hashing started right after open. The digest
    // must cover every byte even when nothing, or only part of the file, was read.
    const ReadPattern patterns[] = {
        {"nothing read", [](decoding::FileSource&, const std::string&) {}},
        {"a header, then stop",
         [](decoding::FileSource& file, const std::string& bytes) {
             char head[8];
             ASSERT_EQ(file.read(head, 8), 8);
             EXPECT_EQ(std::string(head, 8), bytes.substr(0, 8));
         }},
        {"front to back in odd pieces",
         [](decoding::FileSource& file, const std::string& bytes) {
             std::string got;
             std::vector<char> piece(77777);
             // Reads until read() returns 0 or a negative value. With 77,777-byte pieces, that is
             // 40 full pieces and a final 34,771-byte piece.
             for (std::int64_t n; (n = file.read(piece.data(), std::int64_t(piece.size()))) > 0;)
                 got.append(piece.data(), std::size_t(n));
             EXPECT_EQ(got, bytes);
         }},
        {"readAt ahead, behind, then read on",
         [](decoding::FileSource& file, const std::string& bytes) {
             char block[100];
             ASSERT_EQ(file.readAt(2'000'000, block, 100), 100);
             EXPECT_EQ(std::string(block, 100), bytes.substr(2'000'000, 100));
             ASSERT_EQ(file.readAt(10, block, 100), 100);
             EXPECT_EQ(std::string(block, 100), bytes.substr(10, 100));
             // Expecting offset 0 here shows that readAt() leaves the position used by read()
             // unchanged.
             ASSERT_EQ(file.read(block, 100), 100);
             EXPECT_EQ(std::string(block, 100), bytes.substr(0, 100));
         }},
        {"readAt past the end",
         [](decoding::FileSource& file, const std::string& bytes) {
             char block[100];
             // Reading at a position past the end gives 0 bytes, not the -1 that a failed source
             // returns.
             EXPECT_EQ(file.readAt(std::int64_t(bytes.size()) + 5, block, 100), 0);
         }},
    };
    const std::string expected = sha256Of(m_bytes);
    for (const ReadPattern& pattern : patterns) {
        SCOPED_TRACE(pattern.name);
        decoding::FileSource file;
        ASSERT_EQ(file.open(m_path), "");
        EXPECT_EQ(file.size(), std::int64_t(m_bytes.size()));
        file.startHashing();
        pattern.reads(file, m_bytes);
        // value_or turns a missing digest into "none", so a missing digest shows up as a mismatch
        // instead of an exception.
        EXPECT_EQ(file.finishHash().value_or("none"), expected);
    }
}

TEST_F(FileSourceTest, NoDigestUnlessAskedFor)
{
    decoding::FileSource file;
    ASSERT_EQ(file.open(m_path), "");
    // Without startHashing(), finishHash() returns an empty optional.
    EXPECT_FALSE(file.finishHash().has_value());
}

TEST_F(FileSourceTest, OnlyRegularFilesAreOpened)
{
    const std::filesystem::path fifo = m_dir / "pipe.jpg";
    // A FIFO with no writer, created with owner-only permissions.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::filesystem::path path;
        const char* kind;
    } cases[] = {
        {fifo, "FIFO"},
        {m_dir, "folder"},
        {"/dev/null", "device"},
        {m_dir / "missing.bmp", "No such file"},
    };
    for (const auto& c : cases) {
        decoding::FileSource file;
        const std::string refusal = file.open(c.path);
        // Each refusal must name the kind of path. "No such file" matches the system's text for a
        // missing path.
        EXPECT_NE(refusal.find(c.kind), std::string::npos) << c.path << ": " << refusal;
        char byte;
        // After a refused open, read() returns -1 rather than 0, so a failed source is not
        // mistaken for an empty file.
        EXPECT_EQ(file.read(&byte, 1), -1);
    }
}

} // namespace
