// libFuzzer target for the TIFF decoder: any bytes must decode or be refused
// without a crash, a hang or a sanitizer report; the sink contract must hold
// (bands inside the picture, each row once), and a picture that decodes must
// have every pixel written and opaque.
#include "decoding/memory_source.h"
#include "decoding/tiff_decoder.h"
#include "decoding/tiff_directories.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

// Small enough that a hostile header's claim fits the fuzzer's memory limit,
// large enough for every size the seed pictures have.
constexpr std::int64_t kFuzzMaxPixels = std::int64_t(4) << 20;

class CheckingSink final : public decoding::PictureSink {
public:
    std::string start(const decoding::PictureHeader& header) override
    {
        if (m_started || header.width < 1 || header.height < 1 || header.width > kFuzzMaxPixels / header.height
            || header.pages < 1)
            __builtin_trap();
        m_started = true;
        m_header = header;
        m_delivered.assign(std::size_t(header.height), false);
        return {};
    }

    decoding::RowBand band(std::int64_t firstRow, std::int64_t count) override
    {
        if (!m_started || m_open || count < 1 || firstRow < 0 || firstRow + count > m_header.height)
            __builtin_trap();
        m_open = true;
        m_first = firstRow;
        m_count = count;
        // Unwritten pixels stay 0, which no decoded pixel is (its top byte is 0xff).
        m_band.assign(std::size_t(count * m_header.width), 0u);
        return {m_band.data(), std::ptrdiff_t(m_header.width)};
    }

    std::string rowsDone(std::int64_t firstRow, std::int64_t count) override
    {
        if (!m_open || firstRow != m_first || count != m_count)
            __builtin_trap();
        m_open = false;
        for (std::uint32_t pixel : m_band)
            if (pixel >> 24 != 0xffu)
                __builtin_trap();
        for (std::int64_t y = firstRow; y < firstRow + count; ++y) {
            if (m_delivered[std::size_t(y)])
                __builtin_trap();
            m_delivered[std::size_t(y)] = true;
        }
        return {};
    }

    const decoding::PictureHeader& header() const { return m_header; }

    bool complete() const
    {
        for (bool delivered : m_delivered)
            if (!delivered)
                return false;
        return m_started && !m_open;
    }

private:
    decoding::PictureHeader m_header;
    std::vector<std::uint32_t> m_band;
    std::vector<bool> m_delivered;
    bool m_started = false;
    bool m_open = false;
    std::int64_t m_first = 0;
    std::int64_t m_count = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    decoding::MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
    CheckingSink sink;
    decoding::DecodeLimits limits;
    limits.maxPixels = kFuzzMaxPixels;
    const std::string refusal = decoding::decodeTiff(source, sink, limits);
    if (refusal.empty() && !sink.complete())
        __builtin_trap();
    // The decoder counts pages past libtiff's stop by walking the chain
    // itself: below the stop the walk must agree with libtiff's count (a
    // first page whose link cannot be read counts 0 in both, reported as 1).
    if (refusal.empty()
        && std::max<std::int64_t>(1, decoding::TiffDirectories(source).countDirectories()) != sink.header().pages)
        __builtin_trap();
    return 0;
}
