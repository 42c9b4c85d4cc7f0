#include "reduced_views.h"

#include <algorithm>

namespace main_window::view {

namespace {

// Two colour components side by side in one 32-bit number, 16 bits each:
// four 8-bit values add up to at most 1020 without reaching the next lane.
constexpr std::uint32_t kLanes = 0x00FF00FFu;
constexpr std::uint32_t kOpaque = 0xFF000000u;

std::uint32_t blueRed(std::uint32_t pixel) { return pixel & kLanes; }
std::uint32_t greenAlpha(std::uint32_t pixel) { return (pixel >> 8) & kLanes; }

// The first level from two picture rows (`bottom` null for a last row of its
// own). Writes the rounded means to `out` and the sums, lane by lane, to
// `blueRedSums` and `greenSums` (green in the low lane) for the next level.
void halvePictureRows(const std::uint32_t* top, const std::uint32_t* bottom, int width, std::uint32_t* out,
                      std::uint32_t* blueRedSums, std::uint32_t* greenSums)
{
    const int pairs = width / 2;
    if (bottom != nullptr) {
        for (int x = 0; x < pairs; ++x) {
            const std::uint32_t a = top[2 * x], b = top[2 * x + 1], c = bottom[2 * x], d = bottom[2 * x + 1];
            const std::uint32_t br = blueRed(a) + blueRed(b) + blueRed(c) + blueRed(d);
            const std::uint32_t ga = greenAlpha(a) + greenAlpha(b) + greenAlpha(c) + greenAlpha(d);
            blueRedSums[x] = br;
            greenSums[x] = ga;
            out[x] = kOpaque | (((br + 0x00020002u) >> 2) & kLanes) | ((((ga + 0x00020002u) >> 2) & 0xFFu) << 8);
        }
    } else {
        for (int x = 0; x < pairs; ++x) {
            const std::uint32_t a = top[2 * x], b = top[2 * x + 1];
            const std::uint32_t br = blueRed(a) + blueRed(b);
            const std::uint32_t ga = greenAlpha(a) + greenAlpha(b);
            blueRedSums[x] = br;
            greenSums[x] = ga;
            out[x] = kOpaque | (((br + 0x00010001u) >> 1) & kLanes) | ((((ga + 0x00010001u) >> 1) & 0xFFu) << 8);
        }
    }
    if (width % 2 != 0) {
        // The last column of an odd width: its own block, one pixel wide.
        const std::uint32_t a = top[width - 1];
        std::uint32_t br = blueRed(a), ga = greenAlpha(a);
        if (bottom != nullptr) {
            br += blueRed(bottom[width - 1]);
            ga += greenAlpha(bottom[width - 1]);
            out[pairs] = kOpaque | (((br + 0x00010001u) >> 1) & kLanes) | ((((ga + 0x00010001u) >> 1) & 0xFFu) << 8);
        } else {
            out[pairs] = kOpaque | a;
        }
        blueRedSums[pairs] = br;
        greenSums[pairs] = ga;
    }
}

// The levels below the first, fed one finer row at a time with exact sums
// (blue, green, red per pixel). A level's row is finished after two finer
// rows, or one at the bottom of an odd height, and then feeds the next level.
class Cascade {
public:
    Cascade(std::vector<std::uint32_t*> rowsOut, std::vector<int> widths, std::vector<int> heights,
            int pictureWidth, int pictureHeight)
        : m_out(std::move(rowsOut)), m_width(std::move(widths)), m_height(std::move(heights)),
          m_pictureWidth(pictureWidth), m_pictureHeight(pictureHeight), m_sums(m_width.size()),
          m_rowsDone(m_width.size(), 0)
    {
        for (std::size_t k = 2; k < m_width.size(); ++k)
            m_sums[k].assign(std::size_t(m_width[k]) * 3, 0);
    }

    // Row `row` of the first level, as halvePictureRows left its sums.
    void feedFirstLevelRow(int row, const std::uint32_t* blueRedSums, const std::uint32_t* greenSums)
    {
        if (m_width.size() <= 2)
            return;
        std::uint64_t* sums = m_sums[2].data();
        const int finerWidth = m_width[1];
        for (int x = 0; x < finerWidth; ++x) {
            std::uint64_t* sum = sums + 3 * (x / 2);
            sum[0] += blueRedSums[x] & 0xFFFFu;
            sum[1] += greenSums[x] & 0xFFFFu;
            sum[2] += blueRedSums[x] >> 16;
        }
        finishIfComplete(2, row);
    }

private:
    void feedRow(int level, int finerRow, const std::uint64_t* finerSums)
    {
        std::uint64_t* sums = m_sums[level].data();
        const int finerWidth = m_width[level - 1];
        for (int x = 0; x < finerWidth; ++x)
            for (int c = 0; c < 3; ++c)
                sums[3 * (x / 2) + c] += finerSums[3 * x + c];
        finishIfComplete(level, finerRow);
    }

    void finishIfComplete(int level, int finerRow)
    {
        if (finerRow % 2 == 0 && finerRow != m_height[level - 1] - 1)
            return;
        const int row = m_rowsDone[level]++;
        std::uint64_t* sums = m_sums[level].data();
        writeMeans(level, row, sums);
        if (level + 1 < int(m_width.size()))
            feedRow(level + 1, row, sums);
        std::fill(m_sums[level].begin(), m_sums[level].end(), 0);
    }

    void writeMeans(int level, int row, const std::uint64_t* sums)
    {
        const int block = 1 << level;
        const std::int64_t top = std::int64_t(row) * block;
        const std::uint64_t blockRows = std::min<std::int64_t>(top + block, m_pictureHeight) - top;
        std::uint32_t* out = m_out[level] + std::size_t(row) * m_width[level];
        const int fullBlocks = m_pictureWidth / block;
        for (int x = 0; x < m_width[level]; ++x) {
            const std::int64_t left = std::int64_t(x) * block;
            const std::uint64_t count = (std::min<std::int64_t>(left + block, m_pictureWidth) - left) * blockRows;
            const std::uint64_t* sum = sums + 3 * x;
            std::uint32_t mean[3];
            if (x < fullBlocks && blockRows == std::uint64_t(block)) {
                const int shift = 2 * level;
                for (int c = 0; c < 3; ++c)
                    mean[c] = std::uint32_t((sum[c] + (std::uint64_t(1) << (shift - 1))) >> shift);
            } else {
                for (int c = 0; c < 3; ++c)
                    mean[c] = std::uint32_t((sum[c] + count / 2) / count);
            }
            out[x] = kOpaque | (mean[2] << 16) | (mean[1] << 8) | mean[0];
        }
    }

    std::vector<std::uint32_t*> m_out; // by level; 0 and 1 unused
    std::vector<int> m_width, m_height;
    int m_pictureWidth, m_pictureHeight;
    std::vector<std::vector<std::uint64_t>> m_sums; // the row being summed, by level
    std::vector<int> m_rowsDone;
};

} // namespace

void ReducedViews::build(const PixelView& picture)
{
    m_levels.clear();
    if (picture.isEmpty())
        return;
    int width = picture.width, height = picture.height;
    while (width > 1 || height > 1) {
        width = (width + 1) / 2;
        height = (height + 1) / 2;
        m_levels.push_back({width, height, std::vector<std::uint32_t>(std::size_t(width) * height)});
    }
    if (m_levels.empty())
        return;

    std::vector<std::uint32_t*> rowsOut{nullptr};
    std::vector<int> widths{picture.width}, heights{picture.height};
    for (Level& level : m_levels) {
        rowsOut.push_back(level.pixels.data());
        widths.push_back(level.width);
        heights.push_back(level.height);
    }
    Cascade cascade(rowsOut, widths, heights, picture.width, picture.height);

    Level& first = m_levels.front();
    std::vector<std::uint32_t> blueRedSums(first.width), greenSums(first.width);
    for (int row = 0; row < first.height; ++row) {
        const std::uint32_t* top = picture.row(2 * row);
        const std::uint32_t* bottom = 2 * row + 1 < picture.height ? picture.row(2 * row + 1) : nullptr;
        halvePictureRows(top, bottom, picture.width, first.pixels.data() + std::size_t(row) * first.width,
                         blueRedSums.data(), greenSums.data());
        cascade.feedFirstLevelRow(row, blueRedSums.data(), greenSums.data());
    }
}

void ReducedViews::clear()
{
    m_levels.clear();
    m_levels.shrink_to_fit();
}

PixelView ReducedViews::level(int k) const
{
    if (k < 1 || k > levelCount())
        return {};
    const Level& level = m_levels[std::size_t(k) - 1];
    return {level.pixels.data(), level.width, level.width, level.height};
}

std::size_t ReducedViews::byteSize() const
{
    std::size_t bytes = 0;
    for (const Level& level : m_levels)
        bytes += level.pixels.capacity() * sizeof(std::uint32_t);
    return bytes;
}

} // namespace main_window::view
