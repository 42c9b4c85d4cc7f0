/*
 * Holds one bit per pixel, each row padded to whole 64-bit words, and finds connected objects
 * among the set pixels. visitConnected walks an object by a scanline fill and reports it as
 * horizontal runs, marking them in the caller's visited set. firstConnectedPixel runs that walk to
 * find the object's first pixel in reading order, the PixelPlace by which objects are named
 * elsewhere.
 */
#include "pixel_flags.h"

#include <algorithm>
#include <bit>

namespace objects_window {

PixelFlags::PixelFlags(int width, int height)
{
    // Non-positive sizes leave a 0 x 0 set with no words.
    if (width <= 0 || height <= 0)
        return;
    m_width = width;
    m_height = height;
    // A width of 100 gives 2 words a row; the 28 padding bits stay clear.
    m_wordsPerRow = (std::size_t(width) + 63) / 64;
    m_words.assign(m_wordsPerRow * std::size_t(height), 0);
}

void PixelFlags::expandRow(int y, std::uint8_t* out) const
{
    const std::uint64_t* words = row(y);
    for (int x = 0; x < m_width; x += 64) {
        std::uint64_t word = words[x >> 6];
        const int end = std::min(64, m_width - x);
        for (int k = 0; k < end; ++k)
            out[x + k] = std::uint8_t((word >> k) & 1u);
    }
}

void PixelFlags::unite(const PixelFlags& other)
{
    // Sets with different word counts are left as they are.
    if (other.m_words.size() != m_words.size())
        return;
    for (std::size_t i = 0; i < m_words.size(); ++i)
        m_words[i] |= other.m_words[i];
}

std::uint64_t PixelFlags::count() const
{
    std::uint64_t total = 0;
    for (const std::uint64_t word : m_words)
        total += std::uint64_t(std::popcount(word));
    return total;
}

void visitConnected(const PixelFlags& flags, int x, int y, bool eightConnected, PixelFlags& visited,
                    const SpanVisitor& visit)
{
    if (!flags.contains(x, y) || !flags.at(x, y) || visited.at(x, y))
        return;
    // Scanline fill: each seed grows into its whole run, and the rows above
    // and below are searched for runs touching it. The stack holds seeds,
    // not pixels, so it stays small for solid shapes.
    struct Seed {
        int x;
        int y;
    };
    std::vector<Seed> seeds{{x, y}};
    // A reach of 1 widens the search in the rows above and below by one pixel each side, so
    // diagonal neighbours join under eight-connectivity.
    const int reach = eightConnected ? 1 : 0;
    while (!seeds.empty()) {
        const Seed seed = seeds.back();
        seeds.pop_back();
        // A seed may already have been filled as part of a run reached from another seed since it
        // was pushed.
        if (visited.at(seed.x, seed.y))
            continue;
        int left = seed.x;
        while (left > 0 && flags.at(left - 1, seed.y) && !visited.at(left - 1, seed.y))
            --left;
        int right = seed.x;
        while (right + 1 < flags.width() && flags.at(right + 1, seed.y) && !visited.at(right + 1, seed.y))
            ++right;
        for (int k = left; k <= right; ++k)
            visited.set(k, seed.y);
        visit(seed.y, left, right);
        for (const int next : {seed.y - 1, seed.y + 1}) {
            if (next < 0 || next >= flags.height())
                continue;
            const int from = std::max(0, left - reach);
            const int to = std::min(flags.width() - 1, right + reach);
            // Only the first open pixel of each open run is pushed. Open pixels at 3, 4, 5 and 8
            // give seeds 3 and 8.
            bool inRun = false;
            for (int k = from; k <= to; ++k) {
                const bool open = flags.at(k, next) && !visited.at(k, next);
                if (open && !inRun)
                    seeds.push_back({k, next});
                inRun = open;
            }
        }
    }
}

PixelPlace firstConnectedPixel(const PixelFlags& flags, int x, int y, bool eightConnected)
{
    PixelPlace first;
    if (!flags.contains(x, y) || !flags.at(x, y))
        return first;
    // A fresh visited set, since visitConnected needs its scratch clear on entry.
    PixelFlags visited(flags.width(), flags.height());
    first = {x, y};
    visitConnected(flags, x, y, eightConnected, visited, [&first](int row, int left, int) {
        // Each run is reported by its left end, so the leftmost run of the topmost row wins.
        if (row < first.y || (row == first.y && left < first.x))
            first = {left, row};
    });
    return first;
}

} // namespace objects_window
