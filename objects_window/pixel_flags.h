#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace objects_window {

// One bit per pixel of a picture, row by row in 64-bit words: which pixels a
// calculation found dark, or which ones are marked. 12.5 MB for 100 MP.
class PixelFlags {
public:
    PixelFlags() = default;
    // All clear. Sizes of 0 give an empty set.
    PixelFlags(int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }
    bool isEmpty() const { return m_width <= 0 || m_height <= 0; }

    // (x, y) must lie inside.
    bool at(int x, int y) const { return (row(y)[x >> 6] >> (x & 63)) & 1u; }
    void set(int x, int y) { row(y)[x >> 6] |= std::uint64_t(1) << (x & 63); }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }

    std::size_t wordsPerRow() const { return m_wordsPerRow; }
    std::uint64_t* row(int y) { return m_words.data() + std::size_t(y) * m_wordsPerRow; }
    const std::uint64_t* row(int y) const { return m_words.data() + std::size_t(y) * m_wordsPerRow; }

    // Row y as one byte per pixel, 1 set and 0 clear, into out[0 .. width).
    void expandRow(int y, std::uint8_t* out) const;
    // Sets every pixel set in `other`, of the same size.
    void unite(const PixelFlags& other);
    std::uint64_t count() const;

private:
    int m_width = 0;
    int m_height = 0;
    std::size_t m_wordsPerRow = 0;
    std::vector<std::uint64_t> m_words;
};

// Runs of one row: pixels left .. right, both included.
using SpanVisitor = std::function<void(int y, int left, int right)>;

// Visits every set pixel connected to (x, y) (4 or 8 neighbours) as runs of
// rows, each pixel once. Nothing when (x, y) is outside or clear. `visited`
// is scratch of the flags' size, clear on entry; the pixels visited are left
// set in it.
void visitConnected(const PixelFlags& flags, int x, int y, bool eightConnected, PixelFlags& visited,
                    const SpanVisitor& visit);

// The first pixel in reading order (top row first, each row left to right)
// of the set pixels connected to (x, y), or nothing when (x, y) is clear.
struct PixelPlace {
    int x = -1;
    int y = -1;
};
PixelPlace firstConnectedPixel(const PixelFlags& flags, int x, int y, bool eightConnected);

} // namespace objects_window
