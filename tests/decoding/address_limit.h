#pragma once

// Pictures whose rows are larger than memory, and a way to decode them in a
// child process whose address space is limited, so that a decoder which
// crashes or takes the machine's memory fails the test instead.

#include "decoding/picture_sink.h"

#include <sys/resource.h>
#include <zlib.h>

#include <cstdint>
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace decoding_test {

// A zlib stream (PNG's IDAT, TIFF's Deflate) of `count` zero bytes: a few
// hundred kilobytes for a quarter of a gigabyte.
inline std::string zlibOfZeros(std::uint64_t count)
{
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    std::vector<unsigned char> zeros(1 << 20, 0);
    std::vector<unsigned char> out(1 << 16);
    std::string stream;
    for (;;) {
        const std::uint64_t piece = std::min<std::uint64_t>(count, zeros.size());
        count -= piece;
        z.next_in = zeros.data();
        z.avail_in = uInt(piece);
        const int flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            status = deflate(&z, flush);
            stream.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
        if (flush == Z_FINISH && status == Z_STREAM_END)
            break;
    }
    deflateEnd(&z);
    return stream;
}

// Takes its bands from the heap as the batch program's sink does, handing
// out no memory (a null band) when there is none.
class HeapBandSink final : public decoding::PictureSink {
public:
    std::string start(const decoding::PictureHeader& header) override
    {
        m_header = header;
        return m_refusal;
    }
    decoding::RowBand band(std::int64_t, std::int64_t count) override
    {
        m_band.reset(new (std::nothrow) std::uint32_t[std::size_t(count * m_header.width)]);
        return {m_band.get(), std::ptrdiff_t(m_header.width)};
    }
    std::string rowsDone(std::int64_t, std::int64_t) override
    {
        m_band.reset();
        return {};
    }
    const decoding::PictureHeader& header() const { return m_header; }
    // Makes start() refuse with this reason, as a sink over its budget does.
    void refuseWith(std::string reason) { m_refusal = std::move(reason); }

private:
    std::string m_refusal;
    decoding::PictureHeader m_header;
    std::unique_ptr<std::uint32_t[]> m_band;
};

// Limits this process's address space; for a child of a death test.
inline void limitAddressSpace(std::uint64_t bytes)
{
    const rlimit limit{rlim_t(bytes), rlim_t(bytes)};
    setrlimit(RLIMIT_AS, &limit);
}

// A sanitizer reserves terabytes of address space for itself: no limit fits.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSpaceLimitable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool kAddressSpaceLimitable = false;
#else
inline constexpr bool kAddressSpaceLimitable = true;
#endif
#else
inline constexpr bool kAddressSpaceLimitable = true;
#endif

} // namespace decoding_test
