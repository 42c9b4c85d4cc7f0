#pragma once

#include "decoding/picture_sink.h"
#include "decoding/resolution.h"

#include <QImage>

#include <cstdint>
#include <optional>
#include <string>

namespace main_window {

// Receives a decoded picture straight into the QImage the window will show
// (Format_RGB32): each band is a run of the image's own scan lines, so no
// row is copied. Refuses, before allocating anything, a picture larger than
// the window holds (kMaxWindowPicturePixels), wider than a QImage row can be
// or longer than `longestSide` pixels a side, and one whose surface needs
// more than `availableBytes` (the memory the system reports as available;
// nothing when it does not tell) or more than an allocation can get.
class SurfaceSink final : public decoding::PictureSink {
public:
    SurfaceSink(int longestSide, std::optional<std::uint64_t> availableBytes)
        : m_longestSide(longestSide), m_availableBytes(availableBytes)
    {
    }

    std::string start(const decoding::PictureHeader& header) override;
    decoding::RowBand band(std::int64_t firstRow, std::int64_t count) override;
    std::string rowsDone(std::int64_t firstRow, std::int64_t count) override;

    // The picture, once the decoder succeeded; drops it from the sink.
    QImage takePicture() { return std::move(m_image); }
    // The resolution the file gives, in dots per inch; 0 when it gives none.
    double dpiX() const { return m_dpiX; }
    double dpiY() const { return m_dpiY; }
    // The resolution tags exactly as stored, for the file's own scale.
    const decoding::Resolution& resolution() const { return m_resolution; }

private:
    int m_longestSide;
    std::optional<std::uint64_t> m_availableBytes;
    QImage m_image;
    double m_dpiX = 0;
    double m_dpiY = 0;
    decoding::Resolution m_resolution;
};

} // namespace main_window
