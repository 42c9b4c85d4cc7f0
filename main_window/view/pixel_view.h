#pragma once

#include <cstddef>
#include <cstdint>

namespace main_window::view {

// Rows of 32-bit 0xAARRGGBB pixels that someone else owns, for reading.
struct PixelView {
    const std::uint32_t* first = nullptr; // top-left pixel
    std::ptrdiff_t stride = 0;            // distance between rows, in pixels
    int width = 0;
    int height = 0;

    const std::uint32_t* row(int y) const { return first + stride * y; }
    bool isEmpty() const { return first == nullptr || width <= 0 || height <= 0; }
};

} // namespace main_window::view
