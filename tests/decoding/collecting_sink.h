#pragma once

#include "decoding/picture_sink.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace decoding_test {

// Collects a decoded picture into one buffer and checks the sink contract on
// the way: start() once before any band, bands inside the picture, each row
// delivered exactly once, rowsDone() matching the band asked for. A breach
// throws std::logic_error, which fails the test that decodes.
class CollectingSink final : public decoding::PictureSink {
public:
    std::string start(const decoding::PictureHeader& header) override
    {
        if (m_started)
            throw std::logic_error("start() called twice");
        m_started = true;
        m_header = header;
        m_pixels.assign(std::size_t(header.width * header.height), 0u);
        m_rowDelivered.assign(std::size_t(header.height), false);
        return m_refusal;
    }

    decoding::RowBand band(std::int64_t firstRow, std::int64_t count) override
    {
        if (!m_started || m_openBand || count < 1 || firstRow < 0 || firstRow + count > m_header.height)
            throw std::logic_error("band() outside the picture or out of order");
        m_openBand = true;
        m_bandFirst = firstRow;
        m_bandCount = count;
        ++m_bands;
        return {m_pixels.data() + firstRow * m_header.width, std::ptrdiff_t(m_header.width)};
    }

    std::string rowsDone(std::int64_t firstRow, std::int64_t count) override
    {
        if (!m_openBand || firstRow != m_bandFirst || count != m_bandCount)
            throw std::logic_error("rowsDone() does not match band()");
        m_openBand = false;
        for (std::int64_t y = firstRow; y < firstRow + count; ++y) {
            if (m_rowDelivered[std::size_t(y)])
                throw std::logic_error("a row delivered twice");
            m_rowDelivered[std::size_t(y)] = true;
        }
        return {};
    }

    // Whether every row arrived (a decoder that returned success must).
    bool complete() const
    {
        if (!m_started || m_openBand)
            return false;
        for (bool delivered : m_rowDelivered)
            if (!delivered)
                return false;
        return true;
    }

    // Makes start() refuse with this reason.
    void refuseWith(std::string reason) { m_refusal = std::move(reason); }

    bool started() const { return m_started; }
    const decoding::PictureHeader& header() const { return m_header; }
    int bands() const { return m_bands; }
    std::uint32_t pixel(std::int64_t x, std::int64_t y) const
    {
        return m_pixels[std::size_t(y * m_header.width + x)];
    }
    const std::vector<std::uint32_t>& pixels() const { return m_pixels; }

private:
    decoding::PictureHeader m_header;
    std::vector<std::uint32_t> m_pixels;
    std::vector<bool> m_rowDelivered;
    std::string m_refusal;
    bool m_started = false;
    bool m_openBand = false;
    std::int64_t m_bandFirst = 0;
    std::int64_t m_bandCount = 0;
    int m_bands = 0;
};

} // namespace decoding_test
