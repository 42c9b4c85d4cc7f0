/*
 * Computes the SHA-256 of an open file, or of bytes in memory, as lower-case hex. With
 * SKOTULA_HAVE_LIBCRYPTO the work goes through libcrypto's EVP interface, and without it through
 * QCryptographicHash; both branches define the same two functions. Each returns nothing when a
 * read or a digest step fails.
 */
#include "file_digest.h"

#include <QByteArray>

#if SKOTULA_HAVE_LIBCRYPTO
#include <openssl/evp.h>

#include <memory>
#else
#include <QCryptographicHash>
#endif

namespace batch {

#if SKOTULA_HAVE_LIBCRYPTO

namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

QString hex(const unsigned char* digest, unsigned int length)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex());
}

} // namespace

std::optional<QString> sha256Hex(QFile& file)
{
    // The unique_ptr frees the context through DigestContextFree on every return, the early
    // failures below included.
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;

    // Read in pieces rather than mapped: a file cut short by another process
    // while it is mapped would kill the program with SIGBUS.
    if (!file.seek(0))
        return std::nullopt;
    // One 1 MiB buffer is reused for every read, so memory stays flat whatever the file's size.
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(piece.data(), piece.size());
        if (got < 0)
            return std::nullopt;
        // A read of zero bytes is the end of the file; a negative count is a read error and drops
        // the whole digest.
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), piece.constData(), static_cast<std::size_t>(got)) != 1)
            return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::nullopt;
    return hex(digest, length);
}

std::optional<QString> sha256Hex(QByteArrayView bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), static_cast<std::size_t>(bytes.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    return hex(digest, length);
}

#else

std::optional<QString> sha256Hex(QFile& file)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the device to its end and reports a failure, so the seek to the start matters
    // here as in the libcrypto branch.
    if (!file.seek(0) || !hash.addData(&file))
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<QString> sha256Hex(QByteArrayView bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

#endif

} // namespace batch
