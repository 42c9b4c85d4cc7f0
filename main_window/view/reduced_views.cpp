#include "reduced_views.h"

#include <algorithm>

// x86-64 only: there SSE2 is always present, which 32-bit x86 does not promise.
#if defined(__GNUC__) && defined(__x86_64__)
#define SKOTULA_X86_LOOPS 1
#include <immintrin.h>
#endif

namespace main_window::view {

namespace {

constexpr std::uint32_t kOpaque = 0xFF000000u;

// A pixel's four components side by side in one 64-bit number, 16 bits each
// (blue, green, red, alpha from the lowest): a block of up to 4^4 pixels adds
// up to at most 65280 per component, so the first four levels add whole
// pixels in one addition. Deeper levels keep blue, green and red apart, 64
// bits each. Alpha is summed along and never used.
constexpr int kLaneLevels = 4;
constexpr std::uint64_t kLaneBytes = 0x00FF00FF00FF00FFull;
constexpr std::uint64_t kLaneOnes = 0x0001000100010001ull;

std::uint64_t spread(std::uint32_t pixel)
{
    std::uint64_t lanes = (pixel | (std::uint64_t(pixel) << 16)) & 0x0000FFFF0000FFFFull;
    return (lanes | (lanes << 8)) & kLaneBytes;
}

// From 8-bit values in the lanes back to an opaque pixel.
std::uint32_t gather(std::uint64_t lanes)
{
    lanes = (lanes | (lanes >> 8)) & 0x0000FFFF0000FFFFull;
    return kOpaque | std::uint32_t(lanes | (lanes >> 16));
}

// The rounded mean (halves up) of sums over 2^shift pixels, lane by lane.
std::uint32_t laneMean(std::uint64_t sums, int shift)
{
    if (shift == 0)
        return gather(sums);
    return gather(((sums + (kLaneOnes << (shift - 1))) >> shift) & kLaneBytes);
}

std::uint64_t lane(std::uint64_t sums, int colour) // 0 blue, 1 green, 2 red
{
    return (sums >> (16 * colour)) & 0xFFFFu;
}

std::uint32_t pixelOf(std::uint64_t blue, std::uint64_t green, std::uint64_t red)
{
    return kOpaque | std::uint32_t(red << 16) | std::uint32_t(green << 8) | std::uint32_t(blue);
}

// Whole 2x2 blocks of two rows: plain C++, written to be vectorised.
int halveBlocksPlain(const std::uint32_t* top, const std::uint32_t* bottom, int blocks, std::uint32_t* out,
                     std::uint64_t* sums)
{
    for (int x = 0; x < blocks; ++x) {
        const std::uint64_t sum =
            spread(top[2 * x]) + spread(top[2 * x + 1]) + spread(bottom[2 * x]) + spread(bottom[2 * x + 1]);
        sums[x] = sum;
        out[x] = laneMean(sum, 2);
    }
    return blocks;
}

#ifdef SKOTULA_X86_LOOPS
// Two rows of four pixels each, top and bottom: their two 2x2 sums, as lanes.
__m128i blockSums(__m128i top, __m128i bottom)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(bottom, zero));
    const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(top, zero), _mm_unpackhi_epi8(bottom, zero));
    return _mm_add_epi16(_mm_unpacklo_epi64(left, right), _mm_unpackhi_epi64(left, right));
}

// Two rows are read side by side; asking for each a kilobyte ahead keeps the
// loop from waiting on memory (measured).
constexpr int kPrefetchBytes = 1024;

// Four blocks at a time; the plain loop does the rest.
int halveBlocksSse2(const std::uint32_t* top, const std::uint32_t* bottom, int blocks, std::uint32_t* out,
                    std::uint64_t* sums)
{
    const __m128i two = _mm_set1_epi16(2), opaque = _mm_set1_epi32(int(kOpaque));
    int x = 0;
    for (; x + 4 <= blocks; x += 4) {
        const auto* t = reinterpret_cast<const __m128i*>(top + 2 * x);
        const auto* b = reinterpret_cast<const __m128i*>(bottom + 2 * x);
        _mm_prefetch(reinterpret_cast<const char*>(t) + kPrefetchBytes, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(b) + kPrefetchBytes, _MM_HINT_T0);
        const __m128i first = blockSums(_mm_loadu_si128(t), _mm_loadu_si128(b));
        const __m128i second = blockSums(_mm_loadu_si128(t + 1), _mm_loadu_si128(b + 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x + 2), second);
        const __m128i means = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(first, two), 2),
                                               _mm_srli_epi16(_mm_add_epi16(second, two), 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(means, opaque));
    }
    return x + halveBlocksPlain(top + 2 * x, bottom + 2 * x, blocks - x, out + x, sums + x);
}
#endif

// The first level's row from two picture rows (`bottom` null for a last
// row of its own): means to `out`, lane sums to `sums`.
void halvePictureRows(const std::uint32_t* top, const std::uint32_t* bottom, int width, std::uint32_t* out,
                      std::uint64_t* sums, HalvingLoop::Blocks blocksLoop)
{
    const int pairs = width / 2;
    if (bottom != nullptr) {
        blocksLoop(top, bottom, pairs, out, sums);
    } else {
        for (int x = 0; x < pairs; ++x) {
            const std::uint64_t sum = spread(top[2 * x]) + spread(top[2 * x + 1]);
            sums[x] = sum;
            out[x] = laneMean(sum, 1);
        }
    }
    if (width % 2 != 0) {
        // The last column of an odd width: a block one pixel wide.
        std::uint64_t sum = spread(top[width - 1]);
        if (bottom != nullptr)
            sum += spread(bottom[width - 1]);
        sums[pairs] = sum;
        out[pairs] = laneMean(sum, bottom != nullptr ? 1 : 0);
    }
}

// The levels below the first, each summing its current row from two finer
// rows (one at the bottom of an odd height); a finished row is written as
// means and passed on to the next level.
class Cascade {
public:
    struct LevelOut {
        std::uint32_t* pixels;
        int width, height;
    };

    Cascade(std::vector<LevelOut> levels, int pictureWidth, int pictureHeight)
        : m_levels(std::move(levels)), m_pictureWidth(pictureWidth), m_pictureHeight(pictureHeight),
          m_laneSums(m_levels.size()), m_wideSums(m_levels.size()), m_rowsDone(m_levels.size(), 0)
    {
        for (std::size_t k = 1; k < m_levels.size(); ++k) {
            if (int(k) <= kLaneLevels)
                m_laneSums[k].assign(std::size_t(m_levels[k].width), 0);
            else
                m_wideSums[k].assign(std::size_t(m_levels[k].width) * 3, 0);
        }
    }

    // The first level's lane sums of its next row, whose means are written.
    std::uint64_t* firstLevelSums() { return m_laneSums[1].data(); }
    void firstLevelRowDone() { passOn(1, m_rowsDone[1]++); }

private:
    int levelCount() const { return int(m_levels.size()) - 1; }

    void passOn(int level, int row)
    {
        if (level == levelCount())
            return;
        const int next = level + 1;
        const int width = m_levels[level].width;
        if (next <= kLaneLevels) {
            const std::uint64_t* from = m_laneSums[level].data();
            std::uint64_t* to = m_laneSums[next].data();
            int x = 0;
#ifdef SKOTULA_X86_LOOPS
            // Four finer blocks to two at a time; lane by lane, as below.
            for (; x + 4 <= width; x += 4) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x + 2));
                auto* sum = reinterpret_cast<__m128i*>(to + x / 2);
                _mm_storeu_si128(sum, _mm_add_epi16(_mm_loadu_si128(sum),
                                                    _mm_add_epi16(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b))));
            }
#endif
            for (; x + 1 < width; x += 2)
                to[x / 2] += from[x] + from[x + 1];
            if (width % 2 != 0)
                to[width / 2] += from[width - 1];
        } else if (level <= kLaneLevels) {
            const std::uint64_t* from = m_laneSums[level].data();
            std::uint64_t* to = m_wideSums[next].data();
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    to[3 * (x / 2) + c] += lane(from[x], c);
        } else {
            const std::uint64_t* from = m_wideSums[level].data();
            std::uint64_t* to = m_wideSums[next].data();
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    to[3 * (x / 2) + c] += from[3 * x + c];
        }
        if (row % 2 == 1 || row == m_levels[level].height - 1) {
            const int nextRow = m_rowsDone[next]++;
            writeMeans(next, nextRow);
            passOn(next, nextRow);
            std::fill(m_laneSums[next].begin(), m_laneSums[next].end(), 0);
            std::fill(m_wideSums[next].begin(), m_wideSums[next].end(), 0);
        }
    }

    void writeMeans(int level, int row)
    {
        const LevelOut& out = m_levels[level];
        std::uint32_t* pixels = out.pixels + std::size_t(row) * out.width;
        const std::int64_t block = std::int64_t(1) << level;
        const std::int64_t top = row * block;
        const std::int64_t blockRows = std::min(top + block, std::int64_t(m_pictureHeight)) - top;
        // Blocks that the picture's right and bottom edges cut off have
        // fewer pixels; the others 4^level.
        const int whole = blockRows == block ? int(m_pictureWidth / block) : 0;
        const int shift = 2 * level;
        if (level <= kLaneLevels) {
            const std::uint64_t* sums = m_laneSums[level].data();
            int x = 0;
#ifdef SKOTULA_X86_LOOPS
            // Two blocks at a time, the same means as laneMean().
            const __m128i half = _mm_set1_epi16(short(1 << (shift - 1))), count = _mm_cvtsi32_si128(shift);
            const __m128i opaque = _mm_set1_epi32(int(kOpaque));
            for (; x + 2 <= whole; x += 2) {
                const __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x));
                const __m128i means = _mm_srl_epi16(_mm_add_epi16(sum, half), count);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(pixels + x),
                                 _mm_or_si128(_mm_packus_epi16(means, means), opaque));
            }
#endif
            for (; x < whole; ++x)
                pixels[x] = laneMean(sums[x], shift);
            for (; x < out.width; ++x) {
                const std::uint64_t count = blockCount(x, block, blockRows);
                pixels[x] = pixelOf((lane(sums[x], 0) + count / 2) / count, (lane(sums[x], 1) + count / 2) / count,
                                    (lane(sums[x], 2) + count / 2) / count);
            }
        } else {
            const std::uint64_t* sums = m_wideSums[level].data();
            const std::uint64_t half = std::uint64_t(1) << (shift - 1);
            for (int x = 0; x < out.width; ++x) {
                const std::uint64_t* sum = sums + 3 * x;
                if (x < whole) {
                    pixels[x] = pixelOf((sum[0] + half) >> shift, (sum[1] + half) >> shift, (sum[2] + half) >> shift);
                } else {
                    const std::uint64_t count = blockCount(x, block, blockRows);
                    pixels[x] = pixelOf((sum[0] + count / 2) / count, (sum[1] + count / 2) / count,
                                        (sum[2] + count / 2) / count);
                }
            }
        }
    }

    std::uint64_t blockCount(int x, std::int64_t block, std::int64_t blockRows) const
    {
        const std::int64_t left = x * block;
        return std::uint64_t((std::min(left + block, std::int64_t(m_pictureWidth)) - left) * blockRows);
    }

    std::vector<LevelOut> m_levels; // by level; [0] the picture itself, unused
    int m_pictureWidth, m_pictureHeight;
    std::vector<std::vector<std::uint64_t>> m_laneSums; // the row being summed, levels 1 .. kLaneLevels
    std::vector<std::vector<std::uint64_t>> m_wideSums; // and below those
    std::vector<int> m_rowsDone;
};

} // namespace

std::vector<HalvingLoop> runnableHalvingLoops()
{
    std::vector<HalvingLoop> loops{{"plain", halveBlocksPlain}};
#ifdef SKOTULA_X86_LOOPS
    // Memory, not arithmetic, holds it back from there: an AVX2 loop
    // measured no faster.
    loops.push_back({"sse2", halveBlocksSse2});
#endif
    return loops;
}

void ReducedViews::build(const PixelView& picture)
{
    static const HalvingLoop fastest = runnableHalvingLoops().back();
    build(picture, fastest);
}

void ReducedViews::build(const PixelView& picture, const HalvingLoop& loop)
{
    if (picture.isEmpty()) {
        clear();
        return;
    }
    std::vector<std::pair<int, int>> sizes;
    for (int width = picture.width, height = picture.height; width > 1 || height > 1;) {
        width = (width + 1) / 2;
        height = (height + 1) / 2;
        sizes.emplace_back(width, height);
    }
    // The same sizes again (the picture was marked): the memory stays.
    bool same = sizes.size() == m_levels.size();
    for (std::size_t k = 0; same && k < sizes.size(); ++k)
        same = sizes[k] == std::pair(m_levels[k].width, m_levels[k].height);
    if (!same) {
        clear();
        // Not zeroed: build() writes every pixel.
        for (const auto& [width, height] : sizes)
            m_levels.push_back(
                {width, height, std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t(width) * height)});
    }
    if (m_levels.empty())
        return;

    std::vector<Cascade::LevelOut> levels{{nullptr, picture.width, picture.height}};
    for (Level& level : m_levels)
        levels.push_back({level.pixels.get(), level.width, level.height});
    Cascade cascade(std::move(levels), picture.width, picture.height);

    const Level& first = m_levels.front();
    for (int row = 0; row < first.height; ++row) {
        const std::uint32_t* top = picture.row(2 * row);
        const std::uint32_t* bottom = 2 * row + 1 < picture.height ? picture.row(2 * row + 1) : nullptr;
        halvePictureRows(top, bottom, picture.width, first.pixels.get() + std::size_t(row) * first.width,
                         cascade.firstLevelSums(), loop.blocks);
        cascade.firstLevelRowDone();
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
    return {level.pixels.get(), level.width, level.width, level.height};
}

std::size_t ReducedViews::byteSize() const
{
    std::size_t bytes = 0;
    for (const Level& level : m_levels)
        bytes += std::size_t(level.width) * level.height * sizeof(std::uint32_t);
    return bytes;
}

} // namespace main_window::view
