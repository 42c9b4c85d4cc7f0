#pragma once

#include "measure/reference_geometry.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace picture_measurement {

// Keeps, during a picture's one reading, the pixels its reference's outline
// is fitted in, so that the file need not be read a second time: the last
// bands as decoded (before anything paints them), and the patches of the
// objects that can still become the reference (see
// ReferenceFinder::contenders), each gathered from those bands once its
// object is known and completed from the bands that follow. A patch whose
// first rows have left the kept bands, or that is larger than half of them,
// is not kept: the file is then read again for it.
//
// The decoder may write straight into its bands (band(), then bandDone()),
// or a band is copied in (addRows()). It holds at most heldBytes(): rowsFor()
// rows of the picture's width and two of the decoder's bands more (in one
// block, of whole 2 MiB pages), and two patches of at most half as many
// pixels as those rows each. A decoder's band of more rows than it keeps
// back ends the keeping.
class ReferenceRows {
public:
    // The rows kept back for a picture `width` pixels wide and `height`
    // high: as many as fit kRowBytes, at least kLeastRows (all of a shorter picture).
    static constexpr std::uint64_t kRowBytes = std::uint64_t(16) << 20;
    static constexpr std::int64_t kLeastRows = 64;
    static std::int64_t rowsFor(std::int64_t width, std::int64_t height, std::uint64_t rowBytes = kRowBytes);
    // With bands of at most `bandBytes`.
    static std::uint64_t heldBytes(std::int64_t width, std::int64_t height, std::uint64_t bandBytes,
                                   std::uint64_t rowBytes = kRowBytes);

    // Keeping back as many rows as fit `rowBytes`.
    explicit ReferenceRows(std::uint64_t rowBytes = kRowBytes) : m_rowBytes(rowBytes) {}
    // One block's bytes: whole huge pages.
    static constexpr std::size_t kPageBytes = std::size_t(2) << 20;

    void start(std::int64_t width, std::int64_t height);
    // Whether it still keeps rows: bands out of order (a picture stored
    // bottom-up) end the keeping.
    bool keeps() const { return !m_stopped; }
    // A buffer for band (firstRow, count), the picture's width a row; null
    // when memory runs out. The band is kept once bandDone() says it was filled.
    std::uint32_t* band(std::int64_t firstRow, std::int64_t count);
    void bandDone(std::int64_t firstRow, std::int64_t count);
    // The buffer band() gave last, until bandDone().
    std::uint32_t* filling() const { return m_filling; }
    // A band as decoded, copied in.
    void addRows(std::int64_t firstRow, std::int64_t count, const std::uint32_t* pixels, std::ptrdiff_t stride);
    // The patches to keep from now on (at most two); others are dropped.
    void keep(const std::vector<measure::PatchRect>& rects);
    // The pixels of `rect` when every row of it was kept.
    std::optional<measure::PixelPatch> patch(const measure::PatchRect& rect) const;

private:
    struct Freeing {
        void operator()(std::uint32_t* pixels) const;
    };
    struct Band {
        std::int64_t first = 0;
        std::int64_t count = 0;
        int slot = 0;
    };
    struct Kept {
        measure::PatchRect rect;
        measure::PixelPatch patch;
        std::int64_t rows = 0; // its rows filled, from its top
    };
    bool holds(std::int64_t row) const { return row >= m_first && row < m_end; }
    const std::uint32_t* row(std::int64_t r) const;
    void fill(Kept& kept) const;
    bool fits(const measure::PatchRect& rect) const;
    Kept gather(const measure::PatchRect& rect) const;
    void stop();

    std::uint64_t m_rowBytes;
    std::int64_t m_width = 0;
    std::int64_t m_capacity = 0; // rows kept back
    bool m_stopped = true;
    std::int64_t m_first = 0; // the rows [m_first, m_end) are held
    std::int64_t m_end = 0;
    // The bands in slots of one block, used in turn: the oldest band's
    // slot is the next one's once every slot holds one.
    std::unique_ptr<std::uint32_t[], Freeing> m_block;
    std::int64_t m_slotRows = 0; // the decoder's first band's rows
    int m_slots = 0;
    int m_nextSlot = 0;
    std::deque<Band> m_bands; // oldest first
    std::uint32_t* m_filling = nullptr;
    // The decoder's band once nothing is kept.
    std::unique_ptr<std::uint32_t[]> m_plain;
    std::size_t m_plainSize = 0;
    std::vector<Kept> m_kept;
};

} // namespace picture_measurement
