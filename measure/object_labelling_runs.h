#pragma once

// The runs a row of dark flags splits into, for the object labeller: its
// own rows and the union-find over their labels. Internal to measure/.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace measure::labelling {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// A run of pixels of one kind in a row: columns [start, end).
struct Run {
    int start;
    int end;
    std::uint32_t label;
    std::uint32_t continued; // nonzero once a run of the next row joined it
};

// The runs of one kind in a row, in room that grows with the most runs a row
// had so far, and one more: a run beyond every column that ends the row
// while it is labelled against the next.
class RunRow {
public:
    std::size_t room() const { return m_runs.size(); }
    void grow(std::size_t room) { m_runs.resize(std::max(room, m_runs.size())); }
    Run* begin() { return m_runs.data(); }
    Run* end() { return m_runs.data() + m_count; }
    const Run* begin() const { return m_runs.data(); }
    const Run* end() const { return m_runs.data() + m_count; }
    Run& operator[](std::size_t i) { return m_runs[i]; }
    std::size_t bytes() const { return m_runs.capacity() * sizeof(Run); }
    void setCount(std::size_t count) { m_count = count; }

    void closeWithSentinel()
    {
        constexpr int beyond = std::numeric_limits<int>::max() / 2;
        m_runs[m_count] = {beyond, beyond, kNone, 1};
    }

private:
    std::vector<Run> m_runs;
    std::size_t m_count = 0;
};

template <class Node>
std::uint32_t findRoot(std::vector<Node>& nodes, std::uint32_t label)
{
    while (nodes[label].link != label) {
        const std::uint32_t up = nodes[label].link;
        nodes[label].link = nodes[up].link; // path halving
        label = up;
    }
    return label;
}

// 64 flags as bits, bit i set when flags[i] is dark.
inline std::uint64_t darkBits64(const std::uint8_t* flags)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t light = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + 16 * i));
        light |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))) << (16 * i);
    }
    return ~light;
#else
    std::uint64_t bits = 0;
    for (int i = 0; i < 64; ++i)
        bits |= std::uint64_t(flags[i] != 0) << i;
    return bits;
#endif
}

// Splits a row of flags into alternating runs of light and dark pixels.
// Sixty-four pixels at a time: the places where a pixel differs from the
// one before it are the set bits of bits ^ (bits << 1), so a run costs a few
// instructions however short it is (noise) and a long one costs nothing per
// pixel (paper). Given `bits` (the same flags as bits, see
// ObjectLabeller::addRow), the flags are not read at all.
inline void splitRuns(const std::uint8_t* flags, const std::uint64_t* bitsGiven, int width, RunRow& darkRuns,
                      RunRow& lightRuns)
{
    if (width <= 0) {
        darkRuns.setCount(0);
        lightRuns.setCount(0);
        return;
    }
    // next[1] is where the next dark run goes, next[0] the next light one.
    Run* next[2] = {lightRuns.begin(), darkRuns.begin()};
    // Sixty-five runs of either kind may come before the next check (the
    // chunk's and the last), and the row's end needs one more.
    constexpr std::size_t kChunkRuns = 66;
    const auto makeRoom = [&] {
        const std::size_t light = std::size_t(next[0] - lightRuns.begin());
        const std::size_t dark = std::size_t(next[1] - darkRuns.begin());
        if (std::max(light, dark) + kChunkRuns <= std::min(lightRuns.room(), darkRuns.room()))
            return;
        const std::size_t room = 2 * std::max({lightRuns.room(), darkRuns.room(), kChunkRuns});
        lightRuns.grow(room);
        darkRuns.grow(room);
        next[0] = lightRuns.begin() + light;
        next[1] = darkRuns.begin() + dark;
    };
    unsigned dark = bitsGiven ? unsigned(bitsGiven[0] & 1) : flags[0] != 0 ? 1 : 0;
    int start = 0;
    std::uint64_t before = dark; // the pixel before the chunk, in bit 0
    makeRoom(); // also for the row's last run and the sentinel when no chunk changes
    for (int base = 0; base < width; base += 64) {
        std::uint64_t bits;
        if (bitsGiven) {
            bits = bitsGiven[base / 64];
        } else if (base + 64 <= width) {
            bits = darkBits64(flags + base);
        } else {
            bits = 0;
            for (int i = 0; base + i < width; ++i)
                bits |= std::uint64_t(flags[base + i] != 0) << i;
        }
        std::uint64_t changes = bits ^ ((bits << 1) | before);
        if (base + 64 > width)
            changes &= (std::uint64_t(1) << (width - base)) - 1;
        before = bits >> 63;
        // Most chunks of a scan change nothing: paper or leaf throughout.
        if (!changes)
            continue;
        makeRoom();
        while (changes) {
            const int at = base + std::countr_zero(changes);
            *next[dark]++ = {start, at, kNone, 0};
            start = at;
            dark ^= 1;
            changes &= changes - 1;
        }
    }
    *next[dark]++ = {start, width, kNone, 0};
    darkRuns.setCount(std::size_t(next[1] - darkRuns.begin()));
    lightRuns.setCount(std::size_t(next[0] - lightRuns.begin()));
}

} // namespace measure::labelling
