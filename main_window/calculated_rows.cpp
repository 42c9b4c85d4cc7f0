/*
 * Gives previews the picture's rows as the area calculation reads them. The constructor clips the
 * region to the picture and drops a marking whose size differs from the rows'. row() then points
 * into the picture itself or, when that row has a marked pixel inside the area, into a scratch
 * copy where those pixels are set to the marking green.
 */
#include "calculated_rows.h"

#include "measure/packed_color.h"

#include <algorithm>
#include <bit>

namespace main_window {

CalculatedRows::CalculatedRows(const measure::PixelRows& rows, std::shared_ptr<const objects_window::PixelFlags> marked,
                               const std::optional<QRect>& region)
    : m_rows(rows), m_marked(std::move(marked))
{
    const QRect picture(0, 0, rows.width, rows.height);
    m_area = region ? region->intersected(picture) : picture;
    if (m_marked && (m_marked->width() != rows.width || m_marked->height() != rows.height))
        m_marked.reset();
}

const std::uint32_t* CalculatedRows::row(int y)
{
    const std::uint32_t* pixels = m_rows.row(y) + m_area.left();
    if (!m_marked)
        return pixels;
    // Only rows with a marked pixel are copied.
    const std::uint64_t* words = m_marked->row(y);
    const int left = m_area.left();
    const int right = m_area.right() + 1;
    bool copied = false;
    // Each 64-bit word covers 64 columns. With left 70 and right 130, k runs from 1 to 2, and any
    // set bit whose column falls outside 70..129 is skipped.
    for (int k = left >> 6; k <= (right - 1) >> 6; ++k) {
        for (std::uint64_t word = words[k]; word != 0; word &= word - 1) {
            const int x = k * 64 + std::countr_zero(word);
            if (x < left || x >= right)
                continue;
            if (!copied) {
                m_scratch.assign(pixels, pixels + m_area.width());
                copied = true;
            }
            m_scratch[std::size_t(x - left)] = measure::argbFromPacked(measure::kMarkGreen);
        }
    }
    return copied ? m_scratch.data() : pixels;
}

} // namespace main_window
