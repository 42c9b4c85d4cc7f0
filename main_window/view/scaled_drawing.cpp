/*
 * Draws a picture into a caller's pixel buffer at a given scale. drawScaled() clips the requested
 * rectangle to the scaled picture's size, then picks a path. At scale 1 or more, drawNearest()
 * copies the source pixel under each view pixel's centre. Below 1, drawAveraged() reads the
 * reduced level that reducedLevelFor() picks and weights each of that level's blocks by how much
 * of the view pixel it covers. coveringTaps() works these weights out once per axis, so a view
 * pixel's weight for a block is the product of its across and down shares.
 */
#include "scaled_drawing.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace main_window::view {

namespace {

constexpr std::uint32_t kOpaque = 0xFF000000u;

// The share each source pixel has in one view pixel, along one axis.
struct Taps {
    // Indexed by view pixel minus `begin`.
    std::vector<int> first;      // by view pixel: the first source pixel
    std::vector<int> offset;     // by view pixel: where its weights start; one more at the end
    // A view pixel's weights are those from offset[i] to offset[i + 1]; they follow one another
    // over consecutive source pixels starting at first[i].
    std::vector<double> weights; // adding up to 1 for each view pixel
};

// View pixels [begin, end) along an axis of `length` picture pixels shown at
// `scale`, read from a level whose pixels stand for `block` picture pixels
// (the last one cut off at the picture's edge) and which is `sourceLength`
// long.
Taps coveringTaps(int begin, int end, double scale, int length, int block, int sourceLength)
{
    Taps taps;
    taps.offset.push_back(0);
    // For example, at scale 0.3 with blocks of 2 and a length of 10, view pixel 1 covers picture
    // pixels [3.33, 6.67). That is blocks 1 to 3, with shares 0.67, 2 and 0.67, which normalise to
    // 0.2, 0.6 and 0.2.
    for (int v = begin; v < end; ++v) {
        const double from = v / scale;
        const double to = std::min((v + 1) / scale, double(length));
        // The clamp keeps the block indices inside the level, even at the picture's last view
        // pixel.
        const int firstBlock = std::clamp(int(std::floor(from / block)), 0, sourceLength - 1);
        const int lastBlock = std::clamp(int(std::ceil(to / block)) - 1, firstBlock, sourceLength - 1);
        const std::size_t start = taps.weights.size();
        double total = 0;
        for (int b = firstBlock; b <= lastBlock; ++b) {
            const double blockFrom = double(b) * block;
            const double blockTo = std::min(double(b + 1) * block, double(length));
            // A block that only touches the span gets a zero share and not a negative one.
            const double share = std::max(0.0, std::min(to, blockTo) - std::max(from, blockFrom));
            taps.weights.push_back(share);
            total += share;
        }
        if (total > 0) {
            for (std::size_t i = start; i < taps.weights.size(); ++i)
                taps.weights[i] /= total;
        } else {
            // With no overlap at all, for example a span starting at or past `length`, the whole
            // weight goes to the first block, so the pixel is still drawn.
            taps.weights[start] = 1.0;
        }
        taps.first.push_back(firstBlock);
        taps.offset.push_back(int(taps.weights.size()));
    }
    return taps;
}

std::uint32_t component(double value)
{
    // Rounds halves up and keeps the result within one byte.
    return std::uint32_t(std::clamp(value + 0.5, 0.0, 255.0));
}

void drawNearest(const PixelView& picture, double scale, int left, int top, int right, int bottom,
                 std::uint32_t* out, std::ptrdiff_t outStride, int outLeft, int outTop)
{
    std::vector<int> columns;
    for (int x = left; x < right; ++x)
        columns.push_back(std::min(picture.width - 1, int((x + 0.5) / scale)));
    for (int y = top; y < bottom; ++y) {
        const std::uint32_t* source = picture.row(std::min(picture.height - 1, int((y + 0.5) / scale)));
        // `out` is addressed from the rectangle's corner as requested, before negative edges were
        // clipped to zero.
        std::uint32_t* target = out + (y - outTop) * outStride + (left - outLeft);
        for (std::size_t i = 0; i < columns.size(); ++i)
            target[i] = kOpaque | source[columns[i]];
    }
}

void drawAveraged(const PixelView& picture, const ReducedViews& views, double scale, int left, int top,
                  int right, int bottom, std::uint32_t* out, std::ptrdiff_t outStride, int outLeft, int outTop)
{
    // From the finest level whose blocks a view pixel still covers whole, a
    // view pixel takes no more than three blocks a side.
    const int level = std::min(reducedLevelFor(scale), views.levelCount());
    // Level 0 is the picture itself, used when even 2x2 blocks would be larger than a view pixel.
    const PixelView source = level == 0 ? picture : views.level(level);
    const int block = 1 << level;

    // The taps are computed once per axis, instead of once for each of the width × height view
    // pixels.
    const Taps across = coveringTaps(left, right, scale, picture.width, block, source.width);
    const Taps down = coveringTaps(top, bottom, scale, picture.height, block, source.height);
    for (int y = top; y < bottom; ++y) {
        const int yi = y - top;
        std::uint32_t* target = out + (y - outTop) * outStride + (left - outLeft);
        for (int x = left; x < right; ++x) {
            const int xi = x - left;
            double blue = 0, green = 0, red = 0;
            for (int ty = down.offset[yi]; ty < down.offset[yi + 1]; ++ty) {
                const std::uint32_t* row = source.row(down.first[yi] + (ty - down.offset[yi]));
                const double wy = down.weights[ty];
                for (int tx = across.offset[xi]; tx < across.offset[xi + 1]; ++tx) {
                    const std::uint32_t pixel = row[across.first[xi] + (tx - across.offset[xi])];
                    const double w = wy * across.weights[tx];
                    blue += w * (pixel & 0xFFu);
                    green += w * ((pixel >> 8) & 0xFFu);
                    red += w * ((pixel >> 16) & 0xFFu);
                }
            }
            // The colour is the weighted sum of the covered blocks' means; it needs no further
            // division, since each axis's weights add up to 1.
            target[xi] = kOpaque | (component(red) << 16) | (component(green) << 8) | component(blue);
        }
    }
}

} // namespace

int reducedLevelFor(double scale)
{
    int level = 0;
    // 2 << level is 2^(level+1), so the loop stops at the coarsest level whose blocks fit in one
    // view pixel. For example, scale 0.3 gives level 1: blocks of 2 cover 0.6 view pixels, while
    // blocks of 4 would cover 1.2.
    while (level < 30 && double(2 << level) * scale <= 1 + 1e-9)
        ++level;
    return level;
}

int scaledLength(int length, double scale)
{
    const double exact = double(length) * scale;
    // The small tolerance keeps a product that lands just above a whole number, such as
    // 300.0000000001, at 300, while 300.2 still gives 301.
    const double rounded = std::ceil(exact - 1e-9 * std::max(1.0, exact));
    return int(std::clamp(rounded, 1.0, double(INT_MAX)));
}

void drawScaled(const PixelView& picture, const ReducedViews& views, double scale, int left, int top,
                int width, int height, std::uint32_t* out, std::ptrdiff_t outStride)
{
    // !(scale > 0) also turns away a NaN scale.
    if (picture.isEmpty() || !(scale > 0) || width <= 0 || height <= 0)
        return;
    const int outLeft = left, outTop = top;
    // left + width is formed in long long, so a large width cannot overflow int.
    const int right = std::min<long long>(static_cast<long long>(left) + width, scaledLength(picture.width, scale));
    const int bottom =
        std::min<long long>(static_cast<long long>(top) + height, scaledLength(picture.height, scale));
    // Negative corners are clipped only after right and bottom are known, so the drawn part still
    // ends where the request ends.
    left = std::max(left, 0);
    top = std::max(top, 0);
    if (left >= right || top >= bottom)
        return;
    if (scale >= 1)
        drawNearest(picture, scale, left, top, right, bottom, out, outStride, outLeft, outTop);
    else
        drawAveraged(picture, views, scale, left, top, right, bottom, out, outStride, outLeft, outTop);
}

} // namespace main_window::view
