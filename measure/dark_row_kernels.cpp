#include "dark_row_kernels.h"

#include "packed_color.h"

#include <cmath>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SKOTULA_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace measure {

namespace {

constexpr std::uint32_t kMarkGreenArgb = argbFromPacked(kMarkGreen);

// Written so that compilers vectorise it (a 32-bit counter like the pixels,
// a select instead of a branch): the path of processors without a hand-written one.
std::uint64_t markDarkRunPlain(std::uint32_t* pixels, int count, std::int32_t below)
{
    std::uint32_t dark = 0; // count < 2^31
    for (int i = 0; i < count; ++i) {
        const std::uint32_t pixel = pixels[i];
        const bool isDark = packedFromArgb(pixel) < below;
        pixels[i] = isDark ? kMarkGreenArgb : pixel;
        dark += isDark ? 1u : 0u;
    }
    return dark;
}

#ifdef SKOTULA_X86_KERNELS

// Every vector path writes every pixel back (green or unchanged): a blend and
// one full store cost less than a masked store, and the cache line is written
// either way. Dark lanes are all ones, so subtracting the mask counts them;
// 32-bit lane counters suffice for one row run (under 2^31 pixels).

std::uint64_t markDarkRunSse2(std::uint32_t* pixels, int count, std::int32_t below)
{
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    const __m128i middleByte = _mm_set1_epi32(0xFF00);
    const __m128i limit = _mm_set1_epi32(below);
    const __m128i green = _mm_set1_epi32(static_cast<int>(kMarkGreenArgb));
    __m128i darkLanes = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        auto* at = reinterpret_cast<__m128i*>(pixels + i);
        const __m128i argb = _mm_loadu_si128(at);
        // SSE2 has no byte shuffle: swap red and blue with shifts and masks.
        const __m128i packed =
            _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(argb, lowByte), 16), _mm_and_si128(argb, middleByte)),
                         _mm_and_si128(_mm_srli_epi32(argb, 16), lowByte));
        // Signed compare is exact: both sides lie in 0 .. 2^24.
        const __m128i dark = _mm_cmplt_epi32(packed, limit);
        _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(dark, green), _mm_andnot_si128(dark, argb)));
        darkLanes = _mm_sub_epi32(darkLanes, dark);
    }
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), darkLanes);
    const std::uint64_t dark = std::uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
    return dark + markDarkRunPlain(pixels + i, count - i, below);
}

__attribute__((target("avx2"))) std::uint64_t markDarkRunAvx2(std::uint32_t* pixels, int count, std::int32_t below)
{
    // 0xAARRGGBB in memory is B, G, R, A; the packed form 0x00BBGGRR is R, G, B, 0.
    const __m256i toPacked = _mm256_setr_epi8(2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128,
                                              2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128);
    const __m256i limit = _mm256_set1_epi32(below);
    const __m256i green = _mm256_set1_epi32(static_cast<int>(kMarkGreenArgb));
    __m256i darkLanes = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        auto* at = reinterpret_cast<__m256i*>(pixels + i);
        const __m256i argb = _mm256_loadu_si256(at);
        const __m256i dark = _mm256_cmpgt_epi32(limit, _mm256_shuffle_epi8(argb, toPacked));
        _mm256_storeu_si256(at, _mm256_blendv_epi8(argb, green, dark));
        darkLanes = _mm256_sub_epi32(darkLanes, dark);
    }
    alignas(32) std::uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), darkLanes);
    std::uint64_t dark = 0;
    for (const std::uint32_t lane : lanes)
        dark += lane;
    return dark + markDarkRunPlain(pixels + i, count - i, below);
}

#endif

} // namespace

std::int32_t darkBelowFor(double limitColor)
{
    constexpr double kAllDark = 16777216.0; // one above white
    if (std::isnan(limitColor) || limitColor <= 0.0)
        return 0;
    if (limitColor >= kAllDark)
        return static_cast<std::int32_t>(kAllDark);
    return static_cast<std::int32_t>(std::ceil(limitColor));
}

std::vector<DarkRowKernel> runnableDarkRowKernels()
{
    std::vector<DarkRowKernel> kernels{{"plain", markDarkRunPlain}};
#ifdef SKOTULA_X86_KERNELS
    kernels.push_back({"sse2", markDarkRunSse2});
    if (__builtin_cpu_supports("avx2"))
        kernels.push_back({"avx2", markDarkRunAvx2});
#endif
    return kernels;
}

MarkDarkRun fastestMarkDarkRun()
{
    static const MarkDarkRun fastest = runnableDarkRowKernels().back().markDarkRun;
    return fastest;
}

} // namespace measure
