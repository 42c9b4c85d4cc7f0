#pragma once

// The object labeller's part for an object's colour: the sums of the red,
// green and blue samples of its pixels (ObjectShape::sumR, sumG, sumB), from
// the rows' colours when they are given.

#include "measure/object_labelling_core.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace measure::labelling {

#if defined(__x86_64__)
// Whether the processor has AVX2, for sumColoursAvx2.
extern const bool kColoursByAvx2;
// Adds the blue, green and red samples of the first count - count % 8 of
// `count` pixels to sums[0], [1], [2] by AVX2, eight pixels a step; returns
// the pixels done. Only where kColoursByAvx2.
int sumColoursAvx2(const std::uint32_t* argb, int count, std::uint64_t* sums);
#endif

// Adds the red, green and blue samples of pixels start .. end - 1 of a row
// to `out`. Four pixels at a time, each sample masked into its
// own lane's low byte and summed by SAD into two 64-bit halves; the last
// one to three pixels are read as the four ending at `end` with the lanes
// before them masked off, so that a short run (most runs of a grainy
// picture) costs one step and no loop, and nothing is read outside the
// run's row.
template <class Sums>
[[gnu::always_inline]] inline void addRunColours(const std::uint32_t* argb, int start, int end, Sums& out)
{
#if defined(__x86_64__)
    // A long run (a leaf's row) eight pixels a step, its last few below.
    if (end - start >= 64 && kColoursByAvx2) {
        std::uint64_t sums[3] = {0, 0, 0};
        start += sumColoursAvx2(argb + start, end - start, sums);
        out.sumB += sums[0];
        out.sumG += sums[1];
        out.sumR += sums[2];
        if (start == end)
            return;
    }
#endif
    int x = start;
#if defined(__SSE2__)
    if (end >= 4) {
        // kTail + k: the first 4 - k lanes off, the last k on.
        alignas(16) static constexpr std::uint32_t kTail[8] = {0, 0, 0, 0, ~0u, ~0u, ~0u, ~0u};
        const __m128i zero = _mm_setzero_si128();
        if (end - start < 8) {
            // One or two steps: the samples widened to 16 bits, each pixel's
            // added lane by lane (at most 8 · 255 a lane), the two halves
            // then added: blue, green, red, alpha in the low 64 bits.
            const auto widen = [&](__m128i v) {
                return _mm_add_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero));
            };
            __m128i sums = zero;
            if (end - x >= 4) {
                sums = widen(_mm_loadu_si128(reinterpret_cast<const __m128i*>(argb + x)));
                x += 4;
            }
            if (x < end) {
                const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTail + (end - x)));
                sums = _mm_add_epi16(
                    sums, widen(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(argb + end - 4)), keep)));
            }
            sums = _mm_add_epi16(sums, _mm_unpackhi_epi64(sums, sums));
            const auto packed = std::uint64_t(_mm_cvtsi128_si64(sums));
            out.sumB += packed & 0xFFFF;
            out.sumG += (packed >> 16) & 0xFFFF;
            out.sumR += (packed >> 32) & 0xFFFF;
            return;
        }
        const __m128i low = _mm_set1_epi32(0xFF);
        __m128i r4 = zero, g4 = zero, b4 = zero;
        const auto add = [&](__m128i v) {
            b4 = _mm_add_epi64(b4, _mm_sad_epu8(_mm_and_si128(v, low), zero));
            g4 = _mm_add_epi64(g4, _mm_sad_epu8(_mm_and_si128(_mm_srli_epi32(v, 8), low), zero));
            r4 = _mm_add_epi64(r4, _mm_sad_epu8(_mm_and_si128(_mm_srli_epi32(v, 16), low), zero));
        };
        for (; x + 4 <= end; x += 4)
            add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(argb + x)));
        if (x < end) {
            const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTail + (end - x)));
            add(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(argb + end - 4)), keep));
        }
        const auto both = [](__m128i v) {
            return std::uint64_t(_mm_cvtsi128_si64(v)) + std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
        };
        out.sumR += both(r4);
        out.sumG += both(g4);
        out.sumB += both(b4);
        return;
    }
#endif
    std::uint64_t red = 0, green = 0, blue = 0;
    for (; x < end; ++x) {
        const std::uint32_t pixel = argb[x];
        red += (pixel >> 16) & 0xFF;
        green += (pixel >> 8) & 0xFF;
        blue += pixel & 0xFF;
    }
    out.sumR += red;
    out.sumG += green;
    out.sumB += blue;
}

struct ColourSumsPart : PartBase {
    struct Node {
        std::uint64_t sumR, sumG, sumB;
    };
    using Done = Node;

    template <class Core>
    void start(Core& core, std::uint32_t label, Node& n, const Run& run)
    {
        n = {0, 0, 0};
        add(core, label, n, run);
    }

    template <class Core>
    void add(Core& core, std::uint32_t, Node& n, const Run& run)
    {
        if (const std::uint32_t* argb = core.rowArgb())
            addRunColours(argb, run.start, run.end, n);
    }

    template <class Core>
    void merge(Core&, std::uint32_t, Node& kept, std::uint32_t, Node& joined)
    {
        kept.sumR += joined.sumR;
        kept.sumG += joined.sumG;
        kept.sumB += joined.sumB;
    }

    template <class Core>
    Done finish(Core&, std::uint32_t, Node& n)
    {
        return n;
    }

    template <class Object>
    static void report(const Done& d, Object& o, const ReportFrame&)
    {
        o.shape.sumR = d.sumR;
        o.shape.sumG = d.sumG;
        o.shape.sumB = d.sumB;
    }

    static constexpr std::size_t kFields = 3;
    template <class Object>
    static void toFields(const Object& o, std::uint64_t* out)
    {
        out[0] = o.shape.sumR;
        out[1] = o.shape.sumG;
        out[2] = o.shape.sumB;
    }
    template <class Object>
    static void fromFields(const std::uint64_t* in, Object& o)
    {
        o.shape.sumR = in[0];
        o.shape.sumG = in[1];
        o.shape.sumB = in[2];
    }
};

} // namespace measure::labelling
