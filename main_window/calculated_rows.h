#pragma once

#include "measure/pixel_rows.h"
#include "objects_window/pixel_flags.h"

#include <QRect>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace main_window {

// The picture's rows as the next "Calculate area" reads them: a marked
// pixel shown in another colour than the designed green (magenta or cyan
// marking, a yellow lesion pixel, a dropped object) reads as the designed
// green, since the calculation paints it green again before its scan. So a
// preview and its histogram count what the calculation will.
class CalculatedRows {
public:
    // `marked`: the marked pixels when some show in another colour than
    // green, of the picture's size; null when every one shows green (the
    // rows are then read as they are). `region`: the columns read (the whole
    // width without one), inside the picture.
    CalculatedRows(const measure::PixelRows& rows, std::shared_ptr<const objects_window::PixelFlags> marked,
                   const std::optional<QRect>& region);

    // The rows read: the region's, or the picture's.
    const QRect& area() const { return m_area; }
    // Row y of the picture (inside area()), from the area's left column:
    // area().width() pixels, valid until the next call.
    const std::uint32_t* row(int y);
    // Whether picture pixel (x, y) reads as the designed green though it
    // shows otherwise.
    bool readsGreen(int x, int y) const { return m_marked && m_marked->at(x, y); }

private:
    measure::PixelRows m_rows;
    std::shared_ptr<const objects_window::PixelFlags> m_marked;
    QRect m_area;
    std::vector<std::uint32_t> m_scratch;
};

} // namespace main_window
