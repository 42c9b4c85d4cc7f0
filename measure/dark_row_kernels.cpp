#include "dark_row_kernels.h"

#include "dark_rule.h"
#include "packed_color.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// x86-64 only: there SSE2 is always present, which 32-bit x86 does not promise.
#if defined(__GNUC__) && defined(__x86_64__)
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

// The SSE and the first AVX2 path write every pixel back, green or unchanged,
// through a select and one full store; the others store green into the dark
// lanes only, where masked stores are fast. Either way every cache line of the
// run is read and most are written. Dark lanes are all ones, so subtracting
// the mask counts them; 32-bit lane counters suffice for one row run (under
// 2^31 pixels).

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

// Nearly every x86-64 processor has SSSE3's byte shuffle, which swaps red
// and blue in one step.
__attribute__((target("ssse3"))) std::uint64_t markDarkRunSsse3(std::uint32_t* pixels, int count, std::int32_t below)
{
    const __m128i toPacked = _mm_setr_epi8(2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128);
    const __m128i limit = _mm_set1_epi32(below);
    const __m128i green = _mm_set1_epi32(static_cast<int>(kMarkGreenArgb));
    __m128i darkLanes = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        auto* at = reinterpret_cast<__m128i*>(pixels + i);
        const __m128i argb = _mm_loadu_si128(at);
        const __m128i dark = _mm_cmplt_epi32(_mm_shuffle_epi8(argb, toPacked), limit);
        _mm_storeu_si128(at, _mm_xor_si128(argb, _mm_and_si128(_mm_xor_si128(argb, green), dark)));
        darkLanes = _mm_sub_epi32(darkLanes, dark);
    }
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), darkLanes);
    const std::uint64_t dark = std::uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
    return dark + markDarkRunPlain(pixels + i, count - i, below);
}

// The eight per-lane dark counts of the AVX2 loops added up.
__attribute__((target("avx2"))) std::uint64_t sumOfLanes(__m256i lanesVector)
{
    alignas(32) std::uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), lanesVector);
    std::uint64_t sum = 0;
    for (const std::uint32_t lane : lanes)
        sum += lane;
    return sum;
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
    // Two vectors a step; the select is argb ^ ((argb ^ green) & dark), three
    // single-cycle operations where a variable blend takes two or three
    // micro-operations on many cores.
    for (; i + 16 <= count; i += 16) {
        auto* at = reinterpret_cast<__m256i*>(pixels + i);
        const __m256i argb0 = _mm256_loadu_si256(at);
        const __m256i argb1 = _mm256_loadu_si256(at + 1);
        const __m256i dark0 = _mm256_cmpgt_epi32(limit, _mm256_shuffle_epi8(argb0, toPacked));
        const __m256i dark1 = _mm256_cmpgt_epi32(limit, _mm256_shuffle_epi8(argb1, toPacked));
        _mm256_storeu_si256(at, _mm256_xor_si256(argb0, _mm256_and_si256(_mm256_xor_si256(argb0, green), dark0)));
        _mm256_storeu_si256(at + 1, _mm256_xor_si256(argb1, _mm256_and_si256(_mm256_xor_si256(argb1, green), dark1)));
        darkLanes = _mm256_sub_epi32(darkLanes, _mm256_add_epi32(dark0, dark1));
    }
    for (; i + 8 <= count; i += 8) {
        auto* at = reinterpret_cast<__m256i*>(pixels + i);
        const __m256i argb = _mm256_loadu_si256(at);
        const __m256i dark = _mm256_cmpgt_epi32(limit, _mm256_shuffle_epi8(argb, toPacked));
        _mm256_storeu_si256(at, _mm256_xor_si256(argb, _mm256_and_si256(_mm256_xor_si256(argb, green), dark)));
        darkLanes = _mm256_sub_epi32(darkLanes, dark);
    }
    return sumOfLanes(darkLanes) + markDarkRunPlain(pixels + i, count - i, below);
}

// The same with a masked store of green into the dark lanes instead of the
// three-operation select: about a third faster on Intel cores, where the
// vector arithmetic ports are the limit. AMD cores before Zen 4 run masked
// stores slowly, so this one is only picked on Intel processors.
__attribute__((target("avx2"))) std::uint64_t markDarkRunAvx2MaskStore(std::uint32_t* pixels, int count,
                                                                        std::int32_t below)
{
    const __m256i toPacked = _mm256_setr_epi8(2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128,
                                              2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128);
    const __m256i limit = _mm256_set1_epi32(below);
    const __m256i green = _mm256_set1_epi32(static_cast<int>(kMarkGreenArgb));
    __m256i darkLanes = _mm256_setzero_si256();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i argb0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + i));
        const __m256i argb1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + i + 8));
        const __m256i dark0 = _mm256_cmpgt_epi32(limit, _mm256_shuffle_epi8(argb0, toPacked));
        const __m256i dark1 = _mm256_cmpgt_epi32(limit, _mm256_shuffle_epi8(argb1, toPacked));
        _mm256_maskstore_epi32(reinterpret_cast<int*>(pixels + i), dark0, green);
        _mm256_maskstore_epi32(reinterpret_cast<int*>(pixels + i + 8), dark1, green);
        darkLanes = _mm256_sub_epi32(darkLanes, _mm256_add_epi32(dark0, dark1));
    }
    for (; i + 8 <= count; i += 8) {
        const __m256i argb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + i));
        const __m256i dark = _mm256_cmpgt_epi32(limit, _mm256_shuffle_epi8(argb, toPacked));
        _mm256_maskstore_epi32(reinterpret_cast<int*>(pixels + i), dark, green);
        darkLanes = _mm256_sub_epi32(darkLanes, dark);
    }
    return sumOfLanes(darkLanes) + markDarkRunPlain(pixels + i, count - i, below);
}

// Sixteen pixels a step, the compare straight into a mask register that both
// the merge and the count use; the last few pixels by a masked load and store
// instead of a scalar tail.
__attribute__((target("avx512f,avx512bw"))) std::uint64_t markDarkRunAvx512(std::uint32_t* pixels, int count,
                                                                             std::int32_t below)
{
    // Per 128-bit lane the same byte order as the AVX2 shuffle: 2 1 0 - | 6 5 4 - | 10 9 8 - | 14 13 12 -.
    const __m512i toPacked = _mm512_set4_epi32(static_cast<int>(0x800C0D0Eu), static_cast<int>(0x8008090Au),
                                               static_cast<int>(0x80040506u), static_cast<int>(0x80000102u));
    const __m512i limit = _mm512_set1_epi32(below);
    const __m512i green = _mm512_set1_epi32(static_cast<int>(kMarkGreenArgb));
    const __m512i minusOne = _mm512_set1_epi32(-1);
    __m512i darkLanes = _mm512_setzero_si512();
    // Only the dark lanes are stored: a masked store replaces the merge.
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m512i argb0 = _mm512_loadu_si512(pixels + i);
        const __m512i argb1 = _mm512_loadu_si512(pixels + i + 16);
        const __mmask16 dark0 = _mm512_cmplt_epi32_mask(_mm512_shuffle_epi8(argb0, toPacked), limit);
        const __mmask16 dark1 = _mm512_cmplt_epi32_mask(_mm512_shuffle_epi8(argb1, toPacked), limit);
        _mm512_mask_storeu_epi32(pixels + i, dark0, green);
        _mm512_mask_storeu_epi32(pixels + i + 16, dark1, green);
        darkLanes = _mm512_mask_sub_epi32(darkLanes, dark0, darkLanes, minusOne);
        darkLanes = _mm512_mask_sub_epi32(darkLanes, dark1, darkLanes, minusOne);
    }
    for (; i + 16 <= count; i += 16) {
        const __m512i argb = _mm512_loadu_si512(pixels + i);
        const __mmask16 dark = _mm512_cmplt_epi32_mask(_mm512_shuffle_epi8(argb, toPacked), limit);
        _mm512_mask_storeu_epi32(pixels + i, dark, green);
        darkLanes = _mm512_mask_sub_epi32(darkLanes, dark, darkLanes, minusOne);
    }
    if (i < count) {
        const auto tail = static_cast<__mmask16>((1u << (count - i)) - 1u);
        const __m512i argb = _mm512_maskz_loadu_epi32(tail, pixels + i);
        const __mmask16 dark =
            _mm512_mask_cmplt_epi32_mask(tail, _mm512_shuffle_epi8(argb, toPacked), limit);
        _mm512_mask_storeu_epi32(pixels + i, dark, green);
        darkLanes = _mm512_mask_sub_epi32(darkLanes, dark, darkLanes, minusOne);
    }
    // Summed by hand: GCC 12's _mm512_reduce_add_epi32 trips -Wuninitialized.
    alignas(64) std::uint32_t lanes[16];
    _mm512_store_si512(lanes, darkLanes);
    std::uint64_t dark = 0;
    for (const std::uint32_t lane : lanes)
        dark += lane;
    return dark;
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
    if (__builtin_cpu_supports("ssse3"))
        kernels.push_back({"ssse3", markDarkRunSsse3});
    if (__builtin_cpu_supports("avx2"))
        kernels.push_back({"avx2", markDarkRunAvx2});
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_is("intel"))
        kernels.push_back({"avx2_maskstore", markDarkRunAvx2MaskStore});
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        kernels.push_back({"avx512", markDarkRunAvx512});
#endif
    return kernels;
}

// Plain loops the compiler vectorises, built twice (for AVX2 and for any
// x86-64) and picked once by the loader; one build elsewhere.
#ifdef SKOTULA_X86_KERNELS
#define SKOTULA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SKOTULA_VECTOR_CLONES
#endif

SKOTULA_VECTOR_CLONES std::uint64_t markDarkBrightnessRun(std::uint32_t* pixels, int count, std::int32_t below)
{
    std::uint32_t dark = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t pixel = pixels[i];
        const bool isDark = brightnessFromArgb(pixel) < below;
        pixels[i] = isDark ? kMarkGreenArgb : pixel;
        dark += isDark ? 1u : 0u;
    }
    return dark;
}

namespace {

SKOTULA_VECTOR_CLONES std::uint64_t countDarkPackedPlain(const std::uint32_t* pixels, int count, std::int32_t below)
{
    std::uint32_t dark = 0;
    for (int i = 0; i < count; ++i)
        dark += packedFromArgb(pixels[i]) < below ? 1u : 0u;
    return dark;
}

#ifdef SKOTULA_X86_KERNELS
// The count alone by the byte shuffle: a shuffle, a compare and a
// subtraction for eight pixels, where the compiler's vectorising of the
// plain loop swaps red and blue by shifts and masks (about four times the
// instructions on a scan).
__attribute__((target("avx2"))) std::uint64_t countDarkPackedAvx2(const std::uint32_t* pixels, int count,
                                                                  std::int32_t below)
{
    const __m256i toPacked = _mm256_setr_epi8(2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128,
                                              2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128);
    const __m256i limit = _mm256_set1_epi32(below);
    __m256i darkLanes = _mm256_setzero_si256();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const auto* at = reinterpret_cast<const __m256i*>(pixels + i);
        const __m256i dark0 = _mm256_cmpgt_epi32(limit, _mm256_shuffle_epi8(_mm256_loadu_si256(at), toPacked));
        const __m256i dark1 = _mm256_cmpgt_epi32(limit, _mm256_shuffle_epi8(_mm256_loadu_si256(at + 1), toPacked));
        darkLanes = _mm256_sub_epi32(darkLanes, _mm256_add_epi32(dark0, dark1));
    }
    for (; i + 8 <= count; i += 8) {
        const auto* at = reinterpret_cast<const __m256i*>(pixels + i);
        darkLanes = _mm256_sub_epi32(darkLanes,
                                     _mm256_cmpgt_epi32(limit, _mm256_shuffle_epi8(_mm256_loadu_si256(at), toPacked)));
    }
    std::uint64_t dark = sumOfLanes(darkLanes);
    for (; i < count; ++i)
        dark += packedFromArgb(pixels[i]) < below ? 1u : 0u;
    return dark;
}

#endif

} // namespace

std::uint64_t countDarkPackedRun(const std::uint32_t* pixels, int count, std::int32_t below)
{
#ifdef SKOTULA_X86_KERNELS
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return countDarkPackedAvx2(pixels, count, below);
#endif
    return countDarkPackedPlain(pixels, count, below);
}

SKOTULA_VECTOR_CLONES std::uint64_t countDarkBrightnessRun(const std::uint32_t* pixels, int count, std::int32_t below)
{
    std::uint32_t dark = 0;
    for (int i = 0; i < count; ++i)
        dark += brightnessFromArgb(pixels[i]) < below ? 1u : 0u;
    return dark;
}

namespace {

// One loop per rule and per job, each built for AVX2 and for any x86-64.
// The rule's fraction is inlined into the loop, so the compare is
// numerator * over < below * denominator on whole lanes.
template <RuleFraction (*kFraction)(std::uint32_t)>
[[gnu::always_inline]] inline std::uint64_t markFractionRun(std::uint32_t* pixels, int count, std::int32_t below,
                                                            std::int32_t over)
{
    std::uint32_t dark = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t pixel = pixels[i];
        const RuleFraction value = kFraction(pixel);
        const bool isDark = value.numerator * over < below * value.denominator;
        pixels[i] = isDark ? kMarkGreenArgb : pixel;
        dark += isDark ? 1u : 0u;
    }
    return dark;
}

template <RuleFraction (*kFraction)(std::uint32_t)>
[[gnu::always_inline]] inline std::uint64_t countFractionRun(const std::uint32_t* pixels, int count,
                                                             std::int32_t below, std::int32_t over)
{
    std::uint32_t dark = 0;
    for (int i = 0; i < count; ++i) {
        const RuleFraction value = kFraction(pixels[i]);
        dark += value.numerator * over < below * value.denominator ? 1u : 0u;
    }
    return dark;
}

template <RuleFraction (*kFraction)(std::uint32_t)>
[[gnu::always_inline]] inline std::uint64_t classifyFractionRun(const std::uint32_t* pixels, int count,
                                                                std::int32_t below, std::int32_t over,
                                                                std::uint8_t* dark)
{
    std::uint32_t found = 0;
    for (int i = 0; i < count; ++i) {
        const RuleFraction value = kFraction(pixels[i]);
        const std::uint8_t isDark = value.numerator * over < below * value.denominator ? 1 : 0;
        dark[i] = isDark;
        found += isDark;
    }
    return found;
}

constexpr RuleFraction packedFraction(std::uint32_t argb) { return {packedFromArgb(argb), 1}; }
constexpr RuleFraction brightnessFraction(std::uint32_t argb) { return {brightnessFromArgb(argb), 1}; }
constexpr RuleFraction excessGreenFraction(std::uint32_t argb) { return {excessGreen(argb), 1}; }

#define SKOTULA_CLASSIFY_LOOP(Name, fraction)                                                                        \
    SKOTULA_VECTOR_CLONES std::uint64_t classify##Name##Run(const std::uint32_t* pixels, int count,                  \
                                                            std::int32_t below, std::int32_t over,                   \
                                                            std::uint8_t* dark)                                      \
    {                                                                                                                \
        return classifyFractionRun<fraction>(pixels, count, below, over, dark);                                      \
    }

#define SKOTULA_RULE_LOOPS(Name, fraction)                                                                           \
    SKOTULA_VECTOR_CLONES std::uint64_t mark##Name##Run(std::uint32_t* pixels, int count, std::int32_t below,        \
                                                        std::int32_t over)                                           \
    {                                                                                                                \
        return markFractionRun<fraction>(pixels, count, below, over);                                                \
    }                                                                                                                \
    SKOTULA_VECTOR_CLONES std::uint64_t count##Name##Run(const std::uint32_t* pixels, int count, std::int32_t below, \
                                                         std::int32_t over)                                          \
    {                                                                                                                \
        return countFractionRun<fraction>(pixels, count, below, over);                                               \
    }                                                                                                                \
    SKOTULA_CLASSIFY_LOOP(Name, fraction)

SKOTULA_CLASSIFY_LOOP(Packed, packedFraction)
SKOTULA_CLASSIFY_LOOP(Brightness, brightnessFraction)
SKOTULA_RULE_LOOPS(Ngrdi, ngrdiFraction)
SKOTULA_RULE_LOOPS(Gli, gliFraction)
SKOTULA_RULE_LOOPS(ExcessGreen, excessGreenFraction)
SKOTULA_RULE_LOOPS(Hue, hueFraction)

#undef SKOTULA_RULE_LOOPS
#undef SKOTULA_CLASSIFY_LOOP

// The plain loops of the colour indices, one entry point each.
std::uint64_t markPlainColourRun(const DarkTest& test, std::uint32_t* pixels, int count)
{
    switch (test.rule) {
    case DarkRule::Ngrdi: return markNgrdiRun(pixels, count, test.below, test.over);
    case DarkRule::Gli: return markGliRun(pixels, count, test.below, test.over);
    case DarkRule::Exg: return markExcessGreenRun(pixels, count, test.below, test.over);
    default: return markHueRun(pixels, count, test.below, test.over);
    }
}

std::uint64_t countPlainColourRun(const DarkTest& test, const std::uint32_t* pixels, int count)
{
    switch (test.rule) {
    case DarkRule::Ngrdi: return countNgrdiRun(pixels, count, test.below, test.over);
    case DarkRule::Gli: return countGliRun(pixels, count, test.below, test.over);
    case DarkRule::Exg: return countExcessGreenRun(pixels, count, test.below, test.over);
    default: return countHueRun(pixels, count, test.below, test.over);
    }
}

std::uint64_t classifyPlainColourRun(const DarkTest& test, const std::uint32_t* pixels, int count,
                                     std::uint8_t* dark)
{
    switch (test.rule) {
    case DarkRule::Ngrdi: return classifyNgrdiRun(pixels, count, test.below, test.over, dark);
    case DarkRule::Gli: return classifyGliRun(pixels, count, test.below, test.over, dark);
    case DarkRule::Exg: return classifyExcessGreenRun(pixels, count, test.below, test.over, dark);
    default: return classifyHueRun(pixels, count, test.below, test.over, dark);
    }
}

} // namespace

#ifdef SKOTULA_X86_KERNELS

namespace {

// The colour indices eight pixels a step, each test a sum of the pixel's
// bytes times small whole coefficients compared with a bound: n * over <
// below * d rearranges so.
//  - NGRDI: G (over - below) - R (over + below) < 0; where G = R = 0 the
//    value is 0, dark when 0 < below.
//  - GLI: 2G (over - below) - (B + R)(over + below) < 0; black likewise.
//  - ExG: 2G - B - R < below.
//  - Hue: 60 over diff < K d, K = below - offset over for the pixel's sector
//    (see hueFraction), clamped to -60 over .. 60 over + 1, which changes
//    no answer (|diff| <= d) and keeps K within 16 bits; a grey is 0 / 1.
// The sum is two multiply-adds of 16-bit pairs, the bytes of 0xAARRGGBB
// masked as (B, R) and (G, A): all coefficients lie within 16 bits (|over|,
// |below| <= 1020; 60 over <= 15300, hue's largest 60 over + K <= 30601).
// Where the coefficients fit in a signed byte and no pair of products
// leaves 16 bits (every whole-degree hue limit, ExG always, NGRDI and GLI at
// limits of few decimals), one multiply-add of the bytes themselves into
// 16-bit pairs and one of the pairs do it.
//
// Hue has two ways. Within one sector the test is linear in R, G and B, and
// its zero set is a plane through the grey axis that holds the pixels of
// hue T = below / over and, the hexagon being symmetric about its centre,
// those of hue T + 180: every other hue lies strictly on one side, the side
// of (T - 180, T) where the sum is negative. G - B splits the hues the same
// way at 0 and 180 (G >= B: 0 <= hue <= 180). So for 0 < T < 180 a pixel is
// dark iff G >= B and the sum is negative, or it is a grey (the only pixels
// on both planes); for 180 < T < 360 iff G >= B or the sum is negative. Two
// sums with fixed coefficients, no lookup. The other way, for T of 0, 180
// or 360 where those planes coincide or nothing or everything is dark,
// picks the coefficients of each pixel's own sector.
enum class ColourLoop { Index, HueSectors, HueBelowHalf, HueAboveHalf };

ColourLoop colourLoopFor(const DarkTest& test)
{
    if (test.rule != DarkRule::Hue)
        return ColourLoop::Index;
    const std::int32_t below = test.below, over = test.over;
    if (below <= 0 || below >= 360 * over || below == 180 * over)
        return ColourLoop::HueSectors;
    return below < 180 * over ? ColourLoop::HueBelowHalf : ColourLoop::HueAboveHalf;
}

// Hue's coefficients of R, G, B and A for each order of R, G and B, by the
// order's number: bit 0 B >= R, bit 1 G >= B, bit 2 R >= G. The comparisons
// go round the circle, so 0 cannot happen and 7 is a grey, alone. A tie of
// the two largest falls on either side, where both sectors give the same
// angle; a tie of the two smallest under red (G = B, hue 0) falls on the
// red-then-green side, as hueFraction's offset 0 asks. A grey's R, G and B
// cancel; its A coefficient, -1 when 0 < below, meets an alpha byte forced
// odd (never 0), so the sum is negative.
struct HueOrders {
    std::int32_t coefficients[8][4];
};

HueOrders hueOrders(const DarkTest& test)
{
    const std::int32_t over = test.over, below = test.below;
    const std::int32_t offsets[4] = {0, 120, 240, 360};
    std::int32_t k[4];
    for (int j = 0; j < 4; ++j)
        k[j] = std::clamp(below - offsets[j] * over, -60 * over, 60 * over + 1);
    const std::int32_t s = 60 * over;
    return {{
        {0, 0, 0, 0},                  // 0: cannot happen
        {s + k[2], -s, -k[2], 0},      // 1: B > G > R: blue largest, red smallest
        {-s, -k[1], s + k[1], 0},      // 2: G > R > B: green largest, blue smallest
        {k[1] - s, -k[1], s, 0},       // 3: G >= B >= R, G > R: green largest, red smallest
        {-k[3], s + k[3], -s, 0},      // 4: R > B > G: red largest, green smallest (past 300)
        {s, k[2] - s, -k[2], 0},       // 5: B >= R >= G, B > G: blue largest, green smallest
        {-k[0], s, k[0] - s, 0},       // 6: R >= G >= B, R > B: red largest, blue smallest
        {0, 0, 0, below > 0 ? -1 : 0}, // 7: grey
    }};
}

// The sum a loop other than hue's by sectors compares: coefficients of B,
// G and R (A's is 0) and the bound the sum must stay under.
struct LinearTest {
    std::int32_t blue = 0, green = 0, red = 0;
    std::int32_t bound = 0;
};

LinearTest linearTestFor(const DarkTest& test)
{
    const std::int32_t over = test.over, below = test.below;
    switch (test.rule) {
    case DarkRule::Ngrdi: return {0, over - below, -(over + below), 0};
    case DarkRule::Gli: return {-(over + below), 2 * (over - below), -(over + below), 0};
    case DarkRule::Exg: return {-1, 2, -1, below};
    default: {
        if (colourLoopFor(test) == ColourLoop::HueSectors)
            return {};
        // The plane of the limit: the coefficients of the sector (0 to 5,
        // 60 degrees each) that holds it, by the order that sector has.
        // There its K lies within -60 over .. 60 over, unclamped.
        const int orderOfSector[6] = {6, 2, 3, 1, 5, 4};
        const HueOrders orders = hueOrders(test);
        const std::int32_t* plane = orders.coefficients[orderOfSector[below / (60 * over)]];
        return {plane[2], plane[1], plane[0], 0};
    }
    }
}

// Whether the sum can be taken by a multiply-add of the bytes (unsigned)
// and signed byte coefficients into 16-bit pairs (B, G) and (R, A) that
// never saturate.
bool fitsInBytes(const LinearTest& linear)
{
    const auto byte = [](std::int32_t c) { return c >= -128 && c <= 127; };
    return byte(linear.blue) && byte(linear.green) && byte(linear.red)
           && 255 * (std::abs(linear.blue) + std::abs(linear.green)) <= 32767 && 255 * std::abs(linear.red) <= 32767;
}

struct ColourLanes {
    __m256i blueRed;     // coefficients of (B, R)
    __m256i greenAlpha;  // of (G, A); A's is 0
    __m256i byteWeights; // of B, G, R and A as signed bytes, where they fit
    __m256i bound;       // dark iff the sum < bound
    __m256i zeroMask;    // the bytes that, all 0, make the value 0 (NGRDI, GLI)
    __m256i zeroDark;    // all ones when a value of 0 is dark
    // Hue by sectors: the coefficients of (B, R) and of (G, A) for each
    // order of R, G and B, at the order's number (see darkSignOf).
    __m256i hueBlueRed;
    __m256i hueGreenAlpha;
};

std::int32_t pairValue(std::int32_t low, std::int32_t high)
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(high) << 16) | (static_cast<std::uint32_t>(low) & 0xFFFFu));
}

__attribute__((target("avx2"))) ColourLanes colourLanes(const DarkTest& test)
{
    ColourLanes lanes{};
    const LinearTest linear = linearTestFor(test);
    lanes.blueRed = _mm256_set1_epi32(pairValue(linear.blue, linear.red));
    lanes.greenAlpha = _mm256_set1_epi32(pairValue(linear.green, 0));
    lanes.byteWeights = _mm256_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(linear.blue) & 0xFFu)
                                                                    | (static_cast<std::uint32_t>(linear.green) & 0xFFu) << 8
                                                                    | (static_cast<std::uint32_t>(linear.red) & 0xFFu) << 16));
    lanes.bound = _mm256_set1_epi32(linear.bound);
    lanes.zeroMask = _mm256_set1_epi32(test.rule == DarkRule::Ngrdi ? 0x00FFFF00 : 0x00FFFFFF);
    // ExG's black is 0 < below by the sum itself.
    lanes.zeroDark = _mm256_set1_epi32(test.below > 0 && test.rule != DarkRule::Exg ? -1 : 0);
    if (test.rule == DarkRule::Hue) {
        const HueOrders orders = hueOrders(test);
        alignas(32) std::int32_t blueRed[8];
        alignas(32) std::int32_t greenAlpha[8];
        for (int j = 0; j < 8; ++j) {
            blueRed[j] = pairValue(orders.coefficients[j][2], orders.coefficients[j][0]);
            greenAlpha[j] = pairValue(orders.coefficients[j][1], orders.coefficients[j][3]);
        }
        lanes.hueBlueRed = _mm256_load_si256(reinterpret_cast<const __m256i*>(blueRed));
        lanes.hueGreenAlpha = _mm256_load_si256(reinterpret_cast<const __m256i*>(greenAlpha));
    }
    return lanes;
}

// The sum of the coefficients times the bytes, in 32-bit lanes.
template <bool kBytes>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i linearSum(const ColourLanes& lanes, __m256i argb)
{
    if constexpr (kBytes) {
        return _mm256_madd_epi16(_mm256_maddubs_epi16(argb, lanes.byteWeights), _mm256_set1_epi16(1));
    } else {
        const __m256i bytePairs = _mm256_set1_epi32(0x00FF00FF);
        return _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(argb, bytePairs), lanes.blueRed),
                                _mm256_madd_epi16(_mm256_srli_epi16(argb, 8), lanes.greenAlpha));
    }
}

// The sign bit of each lane tells whether its pixel is dark (the index
// loop gives all ones there).
template <ColourLoop kLoop, bool kBytes>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i darkSignOf(const ColourLanes& lanes, __m256i argb)
{
    if constexpr (kLoop == ColourLoop::Index) {
        const __m256i dark = _mm256_cmpgt_epi32(lanes.bound, linearSum<kBytes>(lanes, argb));
        const __m256i zero = _mm256_cmpeq_epi32(_mm256_and_si256(argb, lanes.zeroMask), _mm256_setzero_si256());
        return _mm256_or_si256(dark, _mm256_and_si256(zero, lanes.zeroDark));
    } else if constexpr (kLoop == ColourLoop::HueSectors) {
        const __m256i pixel = _mm256_or_si256(argb, _mm256_set1_epi32(0x01000000)); // alpha odd, for greys
        // Bytes B, G, R, A against R, B, G, A: byte 0 B >= R, 1 G >= B, 2 R >= G, 3 always.
        const __m256i rotated = _mm256_shuffle_epi8(pixel, _mm256_setr_epi8(2, 0, 1, 3, 6, 4, 5, 7, 10, 8, 9, 11, 14, 12, 13, 15,
                                                                             2, 0, 1, 3, 6, 4, 5, 7, 10, 8, 9, 11, 14, 12, 13, 15));
        const __m256i atLeast = _mm256_cmpeq_epi8(_mm256_max_epu8(pixel, rotated), pixel);
        // 255 (b0 + 2 b1) and 1020 b2 as 16-bit halves (the bytes taken as
        // unsigned: 0 or 255) added into -255 order; -255 is 1 modulo 8,
        // and the permutes read only the lowest three bits.
        const __m256i order = _mm256_madd_epi16(
            _mm256_maddubs_epi16(atLeast, _mm256_set1_epi32(0x00FCFEFF)), _mm256_set1_epi16(1));
        const __m256i blueRed = _mm256_and_si256(pixel, _mm256_set1_epi32(0x00FF00FF));
        const __m256i greenAlpha = _mm256_srli_epi16(pixel, 8);
        return _mm256_add_epi32(_mm256_madd_epi16(blueRed, _mm256_permutevar8x32_epi32(lanes.hueBlueRed, order)),
                                _mm256_madd_epi16(greenAlpha, _mm256_permutevar8x32_epi32(lanes.hueGreenAlpha, order)));
    } else {
        const __m256i plane = linearSum<kBytes>(lanes, argb);
        // (G - B) 65536: negative iff B > G.
        const __m256i greenOverBlue =
            _mm256_slli_epi32(_mm256_maddubs_epi16(argb, _mm256_set1_epi32(0x000001FF)), 16);
        if constexpr (kLoop == ColourLoop::HueBelowHalf) {
            // Where G = B a grey's sum is 0, hue 0's negative and hue 180's
            // positive: there dark iff sum - 1 < 0.
            const __m256i onGreenIsBlue = _mm256_cmpeq_epi32(greenOverBlue, _mm256_setzero_si256());
            return _mm256_andnot_si256(greenOverBlue, _mm256_add_epi32(plane, onGreenIsBlue));
        } else {
            return _mm256_or_si256(plane, _mm256_xor_si256(greenOverBlue, _mm256_set1_epi32(-1)));
        }
    }
}

// All ones in the lanes of the dark pixels.
template <ColourLoop kLoop, bool kBytes>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i darkLanesOf(const ColourLanes& lanes, __m256i argb)
{
    if constexpr (kLoop == ColourLoop::Index)
        return darkSignOf<kLoop, kBytes>(lanes, argb);
    else
        return _mm256_srai_epi32(darkSignOf<kLoop, kBytes>(lanes, argb), 31);
}

template <ColourLoop kLoop, bool kBytes>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i darkSignAt(const ColourLanes& lanes,
                                                                                const std::uint32_t* pixels)
{
    return darkSignOf<kLoop, kBytes>(lanes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels)));
}

template <ColourLoop kLoop, bool kBytes>
__attribute__((target("avx2"))) std::uint64_t countColourAvx2Loop(const DarkTest& test, const std::uint32_t* pixels,
                                                                  int count)
{
    const ColourLanes lanes = colourLanes(test);
    __m256i darkLanes = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= count; i += 8)
        darkLanes = _mm256_sub_epi32(darkLanes, darkLanesOf<kLoop, kBytes>(
                                                    lanes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + i))));
    std::uint64_t dark = sumOfLanes(darkLanes);
    for (; i < count; ++i)
        dark += isDark(test, pixels[i]) ? 1 : 0;
    return dark;
}

template <ColourLoop kLoop, bool kBytes>
__attribute__((target("avx2"))) std::uint64_t markColourAvx2Loop(const DarkTest& test, std::uint32_t* pixels,
                                                                 int count)
{
    const ColourLanes lanes = colourLanes(test);
    const __m256i green = _mm256_set1_epi32(static_cast<int>(kMarkGreenArgb));
    __m256i darkLanes = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        auto* at = reinterpret_cast<__m256i*>(pixels + i);
        const __m256i argb = _mm256_loadu_si256(at);
        const __m256i dark = darkLanesOf<kLoop, kBytes>(lanes, argb);
        _mm256_storeu_si256(at, _mm256_xor_si256(argb, _mm256_and_si256(_mm256_xor_si256(argb, green), dark)));
        darkLanes = _mm256_sub_epi32(darkLanes, dark);
    }
    std::uint64_t dark = sumOfLanes(darkLanes);
    for (; i < count; ++i) {
        if (isDark(test, pixels[i])) {
            pixels[i] = kMarkGreenArgb;
            ++dark;
        }
    }
    return dark;
}

// Thirty-two pixels a step packed into 32 bytes by the vector unit (the
// scalar route, a mask of eight bits spread to eight bytes, would take the
// ports hue's comparisons need), then eight a step, then one by one.
template <ColourLoop kLoop, bool kBytes>
__attribute__((target("avx2,bmi2,popcnt"))) std::uint64_t classifyColourAvx2Loop(const DarkTest& test,
                                                                         const std::uint32_t* pixels, int count,
                                                                         std::uint8_t* dark)
{
    const ColourLanes lanes = colourLanes(test);
    // The packs interleave 128-bit halves: groups of four bytes come out as
    // pixels 0-3, 8-11, 16-19, 24-27, 4-7, 12-15, 20-23, 28-31.
    const __m256i inOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i lowBits = _mm256_set1_epi8(1);
    __m256i sums = _mm256_setzero_si256(); // four 64-bit counts
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        // Packing with signed saturation keeps every sign: a byte is
        // negative where its pixel is dark.
        const __m256i words0 = _mm256_packs_epi32(darkSignAt<kLoop, kBytes>(lanes, pixels + i),
                                                  darkSignAt<kLoop, kBytes>(lanes, pixels + i + 8));
        const __m256i words1 = _mm256_packs_epi32(darkSignAt<kLoop, kBytes>(lanes, pixels + i + 16),
                                                  darkSignAt<kLoop, kBytes>(lanes, pixels + i + 24));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packs_epi16(words0, words1), inOrder);
        const __m256i flags = _mm256_and_si256(_mm256_srli_epi16(bytes, 7), lowBits);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dark + i), flags);
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(flags, _mm256_setzero_si256()));
    }
    alignas(32) std::uint64_t lanesOfSums[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanesOfSums), sums);
    std::uint64_t found = lanesOfSums[0] + lanesOfSums[1] + lanesOfSums[2] + lanesOfSums[3];
    for (; i + 8 <= count; i += 8) {
        const auto bits = static_cast<std::uint32_t>(
            _mm256_movemask_ps(_mm256_castsi256_ps(darkSignAt<kLoop, kBytes>(lanes, pixels + i))));
        // One bit per pixel spread to one byte per pixel.
        const std::uint64_t bytes = _pdep_u64(bits, 0x0101010101010101ull);
        std::memcpy(dark + i, &bytes, 8);
        found += static_cast<std::uint64_t>(__builtin_popcount(bits));
    }
    for (; i < count; ++i) {
        dark[i] = isDark(test, pixels[i]) ? 1 : 0;
        found += dark[i];
    }
    return found;
}

// Calls run(loop, bytes) with the loop and the form of the sum the test
// takes, both as compile-time constants.
template <class Run>
auto withColourLoop(const DarkTest& test, Run run)
{
    using L = ColourLoop;
    const bool bytes = fitsInBytes(linearTestFor(test));
    switch (colourLoopFor(test)) {
    case L::Index:
        return bytes ? run(std::integral_constant<L, L::Index>{}, std::true_type{})
                     : run(std::integral_constant<L, L::Index>{}, std::false_type{});
    case L::HueSectors: return run(std::integral_constant<L, L::HueSectors>{}, std::false_type{});
    case L::HueBelowHalf:
        return bytes ? run(std::integral_constant<L, L::HueBelowHalf>{}, std::true_type{})
                     : run(std::integral_constant<L, L::HueBelowHalf>{}, std::false_type{});
    default:
        return bytes ? run(std::integral_constant<L, L::HueAboveHalf>{}, std::true_type{})
                     : run(std::integral_constant<L, L::HueAboveHalf>{}, std::false_type{});
    }
}

std::uint64_t countColourAvx2(const DarkTest& test, const std::uint32_t* pixels, int count)
{
    return withColourLoop(test, [&](auto loop, auto bytes) {
        return countColourAvx2Loop<decltype(loop)::value, decltype(bytes)::value>(test, pixels, count);
    });
}

std::uint64_t markColourAvx2(const DarkTest& test, std::uint32_t* pixels, int count)
{
    return withColourLoop(test, [&](auto loop, auto bytes) {
        return markColourAvx2Loop<decltype(loop)::value, decltype(bytes)::value>(test, pixels, count);
    });
}

std::uint64_t classifyColourAvx2(const DarkTest& test, const std::uint32_t* pixels, int count, std::uint8_t* dark)
{
    return withColourLoop(test, [&](auto loop, auto bytes) {
        return classifyColourAvx2Loop<decltype(loop)::value, decltype(bytes)::value>(test, pixels, count, dark);
    });
}

} // namespace

#endif

std::vector<ColourRuleKernel> runnableColourRuleKernels()
{
    std::vector<ColourRuleKernel> kernels{{"plain", markPlainColourRun, countPlainColourRun, classifyPlainColourRun}};
#ifdef SKOTULA_X86_KERNELS
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt"))
        kernels.push_back({"avx2", markColourAvx2, countColourAvx2, classifyColourAvx2});
#endif
    return kernels;
}

namespace {

const ColourRuleKernel& fastestColourRuleKernel()
{
    static const ColourRuleKernel fastest = runnableColourRuleKernels().back();
    return fastest;
}

} // namespace

namespace {

// The stain rules' loops: a density per pixel in double precision, with
// nothing for a vector unit to share between pixels but the weights.
// The products are made once a run: 768 multiplications, fewer than a
// short row's pixels need.
std::uint64_t markStainRun(const DarkTest& test, std::uint32_t* pixels, int count)
{
    const StainProducts products = stainProducts(test.stain);
    std::uint64_t dark = 0;
    for (int i = 0; i < count; ++i) {
        const bool positive = stainThousandths(products, pixels[i]) > test.below;
        pixels[i] = positive ? kMarkGreenArgb : pixels[i];
        dark += positive ? 1u : 0u;
    }
    return dark;
}

std::uint64_t countStainRun(const DarkTest& test, const std::uint32_t* pixels, int count)
{
    const StainProducts products = stainProducts(test.stain);
    std::uint64_t dark = 0;
    for (int i = 0; i < count; ++i)
        dark += stainThousandths(products, pixels[i]) > test.below ? 1u : 0u;
    return dark;
}

std::uint64_t classifyStainRun(const DarkTest& test, const std::uint32_t* pixels, int count, std::uint8_t* dark)
{
    const StainProducts products = stainProducts(test.stain);
    std::uint64_t found = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t positive = stainThousandths(products, pixels[i]) > test.below ? 1 : 0;
        dark[i] = positive;
        found += positive;
    }
    return found;
}

} // namespace

// The class rule reads the class number the colour model wrote into the
// alpha byte: dark iff that number is below `below`.
SKOTULA_VECTOR_CLONES std::uint64_t markClassRun(std::uint32_t* pixels, int count, std::int32_t below)
{
    std::uint32_t dark = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t pixel = pixels[i];
        const bool isDark = std::int32_t(pixel >> 24) < below;
        pixels[i] = isDark ? kMarkGreenArgb : pixel;
        dark += isDark ? 1u : 0u;
    }
    return dark;
}

SKOTULA_VECTOR_CLONES std::uint64_t countClassRun(const std::uint32_t* pixels, int count, std::int32_t below)
{
    std::uint32_t dark = 0;
    for (int i = 0; i < count; ++i)
        dark += std::int32_t(pixels[i] >> 24) < below ? 1u : 0u;
    return dark;
}

SKOTULA_VECTOR_CLONES std::uint64_t classifyClassRun(const std::uint32_t* pixels, int count, std::int32_t below,
                                                     std::uint8_t* marks)
{
    std::uint32_t dark = 0;
    for (int i = 0; i < count; ++i) {
        const bool isDark = std::int32_t(pixels[i] >> 24) < below;
        marks[i] = isDark ? 1 : 0;
        dark += isDark ? 1u : 0u;
    }
    return dark;
}

namespace {

// The pixels a test with `above` selects are the ones its plain test does
// not: classified by the plain test's fastest loop, then turned over.
std::uint64_t classifyAboveRun(const DarkTest& test, const std::uint32_t* pixels, int count, std::uint8_t* dark)
{
    DarkTest below = test;
    below.above = false;
    const std::uint64_t under = classifyDarkRun(below, pixels, count, dark);
    for (int i = 0; i < count; ++i)
        dark[i] ^= 1;
    return std::uint64_t(count) - under;
}

std::uint64_t markAboveRun(const DarkTest& test, std::uint32_t* pixels, int count)
{
    const std::uint32_t green = argbFromPacked(kMarkGreen);
    std::uint8_t flags[1024];
    std::uint64_t marked = 0;
    for (int at = 0; at < count; at += int(sizeof flags)) {
        const int n = std::min(count - at, int(sizeof flags));
        marked += classifyAboveRun(test, pixels + at, n, flags);
        for (int i = 0; i < n; ++i)
            if (flags[i])
                pixels[at + i] = green;
    }
    return marked;
}

} // namespace

std::uint64_t markDarkRuleRun(const DarkTest& test, std::uint32_t* pixels, int count)
{
    if (test.above)
        return markAboveRun(test, pixels, count);
    switch (test.rule) {
    case DarkRule::Packed: return fastestMarkDarkRun()(pixels, count, test.below);
    case DarkRule::Brightness: return markDarkBrightnessRun(pixels, count, test.below);
    case DarkRule::HdabDab:
    case DarkRule::HdabH:
    case DarkRule::HeH:
    case DarkRule::HeE:
    case DarkRule::Stain: return markStainRun(test, pixels, count);
    case DarkRule::Class: return markClassRun(pixels, count, test.below);
    default: return fastestColourRuleKernel().mark(test, pixels, count);
    }
}

std::uint64_t countDarkRuleRun(const DarkTest& test, const std::uint32_t* pixels, int count)
{
    if (test.above) {
        DarkTest below = test;
        below.above = false;
        return std::uint64_t(count) - countDarkRuleRun(below, pixels, count);
    }
    switch (test.rule) {
    case DarkRule::Packed: return countDarkPackedRun(pixels, count, test.below);
    case DarkRule::Brightness: return countDarkBrightnessRun(pixels, count, test.below);
    case DarkRule::HdabDab:
    case DarkRule::HdabH:
    case DarkRule::HeH:
    case DarkRule::HeE:
    case DarkRule::Stain: return countStainRun(test, pixels, count);
    case DarkRule::Class: return countClassRun(pixels, count, test.below);
    default: return fastestColourRuleKernel().count(test, pixels, count);
    }
}

std::uint64_t classifyDarkRun(const DarkTest& test, const std::uint32_t* pixels, int count, std::uint8_t* dark)
{
    if (test.above)
        return classifyAboveRun(test, pixels, count, dark);
    switch (test.rule) {
    case DarkRule::Packed: return classifyPackedRun(pixels, count, test.below, test.over, dark);
    case DarkRule::Brightness: return classifyBrightnessRun(pixels, count, test.below, test.over, dark);
    case DarkRule::HdabDab:
    case DarkRule::HdabH:
    case DarkRule::HeH:
    case DarkRule::HeE:
    case DarkRule::Stain: return classifyStainRun(test, pixels, count, dark);
    case DarkRule::Class: return classifyClassRun(pixels, count, test.below, dark);
    default: return fastestColourRuleKernel().classify(test, pixels, count, dark);
    }
}

MarkDarkRun fastestMarkDarkRun()
{
    static const MarkDarkRun fastest = runnableDarkRowKernels().back().markDarkRun;
    return fastest;
}

} // namespace measure
