#include "object_labelling.h"

#include "calibrated_area.h"
#include "dark_row_kernels.h"
#include "object_labelling_core.h"
#include "object_part_classes.h"
#include "object_part_colours.h"
#include "object_part_extent.h"
#include "object_part_moments.h"
#include "object_part_runs.h"
#include "object_part_shape.h"
#include "packed_color.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace measure {

namespace {

using labelling::LabellerCore;

// The parts each object gets: the box and centroid always; with
// LabellingOptions::measureShape the shape and the colour sums too, and
// with ::classes (and the shape) each object's pixels of each class; with
// ::secondMoments the second moments; with ::runs its runs written down. A
// new part is a new type and one more choice in composed() below. Each
// composition is compiled once, and chosen by the options once.
template <class Object, class... Parts>
struct PartList {
    template <class Part>
    using With = PartList<Object, Parts..., Part>;
    using Core = LabellerCore<Object, Parts...>;
};

} // namespace

// One of the compositions, chosen by the options once; a call a row, never a pixel.
struct ObjectLabeller::State {
    virtual ~State() = default;
    virtual void addRow(const std::uint8_t* dark, const std::uint32_t* argb, const std::uint64_t* darkBits) = 0;
    virtual void finish() = 0;
    virtual void setEndedSink(ObjectSink ended) = 0;
    virtual void setMergedSink(MergedSink merged) = 0;
    virtual std::uint64_t keyAt(std::int64_t x) = 0;
    virtual std::int64_t rowsFed() const = 0;
    virtual std::uint64_t keptObjects() const = 0;
    virtual std::uint64_t keptPixels() const = 0;
    virtual std::size_t peakStateBytes() const = 0;
    virtual std::uint64_t spilledObjects() const = 0;
    virtual const std::string& failure() const = 0;
};

namespace {

template <class Core>
struct StateOf final : ObjectLabeller::State {
    StateOf(int width, std::int64_t height, const LabellingOptions& options, ObjectSink kept, ObjectSink dropped)
        : core(width, height, options, std::move(kept), std::move(dropped))
    {
    }
    void addRow(const std::uint8_t* dark, const std::uint32_t* argb, const std::uint64_t* darkBits) override
    {
        core.addRow(dark, argb, darkBits);
    }
    void finish() override { core.finish(); }
    void setEndedSink(ObjectSink ended) override { core.setEndedSink(std::move(ended)); }
    void setMergedSink(ObjectLabeller::MergedSink merged) override { core.setMergedSink(std::move(merged)); }
    std::uint64_t keyAt(std::int64_t x) override { return core.keyAt(x); }
    std::int64_t rowsFed() const override { return core.rowsFed(); }
    std::uint64_t keptObjects() const override { return core.keptObjects(); }
    std::uint64_t keptPixels() const override { return core.keptPixels(); }
    std::size_t peakStateBytes() const override { return core.peakStateBytes(); }
    std::uint64_t spilledObjects() const override { return core.spilledObjects(); }
    const std::string& failure() const override { return core.failure(); }

    Core core;
};

// Calls use.template operator()<Core>() with the composition the options ask
// for: each choice in turn adds its part at the end of the list.
template <class List, class Use>
auto withRuns(const LabellingOptions& options, Use&& use)
{
    if (options.runs)
        return use.template operator()<typename List::template With<labelling::RunsPart>::Core>();
    return use.template operator()<typename List::Core>();
}

template <class List, class Use>
auto withMoments(const LabellingOptions& options, Use&& use)
{
    if (options.secondMoments)
        return withRuns<typename List::template With<labelling::MomentsPart>>(options, use);
    return withRuns<List>(options, use);
}

template <class Use>
auto composed(const LabellingOptions& options, Use&& use)
{
    using Extent = PartList<LabelledObject, labelling::ExtentPart>;
    using Shape = PartList<LabelledObject, labelling::ExtentPart, labelling::ShapePart, labelling::ColourSumsPart>;
    using Classes = PartList<ClassedObject, labelling::ExtentPart, labelling::ShapePart, labelling::ColourSumsPart,
                             labelling::ClassPixelsPart>;
    if (options.measureShape && options.classes > 0)
        return withMoments<Classes>(options, use);
    if (options.measureShape)
        return withMoments<Shape>(options, use);
    return withMoments<Extent>(options, use);
}

} // namespace

ObjectLabeller::ObjectLabeller(int width, std::int64_t height, const LabellingOptions& options, ObjectSink kept,
                               ObjectSink dropped)
{
    m_state = composed(options, [&]<class Core>() -> std::unique_ptr<State> {
        return std::make_unique<StateOf<Core>>(width, height, options, std::move(kept), std::move(dropped));
    });
}

ObjectLabeller::~ObjectLabeller() = default;

void ObjectLabeller::addRow(const std::uint8_t* flags) { m_state->addRow(flags, nullptr, nullptr); }
void ObjectLabeller::addRow(const std::uint8_t* flags, const std::uint32_t* argb)
{
    m_state->addRow(flags, argb, nullptr);
}
void ObjectLabeller::addRow(const std::uint8_t* flags, const std::uint32_t* argb, const std::uint64_t* darkBits)
{
    m_state->addRow(flags, argb, darkBits);
}
void ObjectLabeller::finish() { m_state->finish(); }
std::uint64_t ObjectLabeller::keyAt(std::int64_t x) const { return m_state->keyAt(x); }
void ObjectLabeller::setMergedSink(MergedSink merged) { m_state->setMergedSink(std::move(merged)); }
void ObjectLabeller::setEndedSink(ObjectSink ended) { m_state->setEndedSink(std::move(ended)); }
std::int64_t ObjectLabeller::rowsFed() const { return m_state->rowsFed(); }
std::uint64_t ObjectLabeller::keptObjects() const { return m_state->keptObjects(); }
std::uint64_t ObjectLabeller::keptPixels() const { return m_state->keptPixels(); }
std::size_t ObjectLabeller::peakStateBytes() const { return m_state->peakStateBytes(); }
std::uint64_t ObjectLabeller::spilledObjects() const { return m_state->spilledObjects(); }
const std::string& ObjectLabeller::failure() const { return m_state->failure(); }

std::uint64_t ObjectLabeller::heldBytesFor(int width, const LabellingOptions& options, std::int64_t height)
{
    return composed(options, [&]<class Core>() { return Core::heldBytesFor(width, options, height); });
}

namespace {

// The smallest pixel count whose area, by `area`, is at least minAreaMm2
// for a scale of `perPixel` mm2 a pixel (see minPixelsForArea).
template <class Area>
std::uint64_t smallestCountReaching(double perPixel, double minAreaMm2, Area area)
{
    constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
    if (std::isnan(minAreaMm2))
        return kNever;
    if (minAreaMm2 <= 0.0)
        return 0;
    if (!(perPixel > 0.0))
        return kNever;
    const auto reaches = [&](std::uint64_t n) { return area(n).value >= minAreaMm2; };
    const double guess = std::ceil(minAreaMm2 / perPixel);
    if (!(guess < 1.8e19))
        return kNever;
    std::uint64_t n = std::uint64_t(guess);
    // The rounding of the product may move the boundary by a count or two.
    while (n > 0 && reaches(n - 1))
        --n;
    while (!reaches(n)) {
        if (n == kNever)
            return kNever;
        ++n;
    }
    return n;
}

} // namespace

std::uint64_t minPixelsForArea(float slope, double minAreaMm2)
{
    return smallestCountReaching(double(slope), minAreaMm2,
                                 [slope](std::uint64_t n) { return calibratedArea(slope, 0.0f, n); });
}

std::uint64_t minPixelsForScaledArea(double mm2PerPixel, double minAreaMm2)
{
    return smallestCountReaching(mm2PerPixel, minAreaMm2,
                                 [mm2PerPixel](std::uint64_t n) { return scaledArea(mm2PerPixel, n); });
}

#if defined(__x86_64__)
// As classifyDarkRow below, thirty-two pixels at a time by AVX2 where the
// processor has it (the count's own kernel does; with --objects this
// classification is most of what the labeller adds on a scan of leaves):
// each pixel's colour packed by one byte shuffle, the compares' 32-bit
// lanes narrowed to bytes (within each half, then put in order). Returns
// the pixels done, a multiple of 32.
// Eight pixels' lanes: all ones where the pixel is dark.
[[gnu::always_inline]] static inline __attribute__((target("avx2"))) __m256i darkLanesAvx2(const std::uint32_t* p,
                                                                                          __m256i limit, __m256i order)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_cmpgt_epi32(limit, _mm256_shuffle_epi8(v, order));
}

// With kBits, also each 32 pixels' flags as a 32-bit word of `bits`.
template <bool kBits>
static __attribute__((target("avx2"))) int classifyDarkAvx2(const std::uint32_t* argb, int count, std::int32_t below,
                                                            std::uint8_t* dark, std::uint64_t& total,
                                                            std::uint32_t* bits)
{
    const __m256i limit = _mm256_set1_epi32(below);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128, 2, 1, 0,
                                           -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128);
    const __m256i halves = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i one = _mm256_set1_epi8(1);
    const __m256i zero = _mm256_setzero_si256();
    __m256i counted = zero;
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i ab = _mm256_packs_epi32(darkLanesAvx2(argb + i, limit, order), darkLanesAvx2(argb + i + 8, limit, order));
        const __m256i cd =
            _mm256_packs_epi32(darkLanesAvx2(argb + i + 16, limit, order), darkLanesAvx2(argb + i + 24, limit, order));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packs_epi16(ab, cd), halves);
        const __m256i flags = _mm256_and_si256(bytes, one);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dark + i), flags);
        if constexpr (kBits)
            bits[i / 32] = std::uint32_t(_mm256_movemask_epi8(bytes));
        counted = _mm256_add_epi64(counted, _mm256_sad_epu8(flags, zero));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), counted);
    total += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    return i;
}
#endif

#if defined(__x86_64__)
namespace labelling {

const bool kColoursByAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// Each step adds two pixels' samples into each 128-bit half's 16-bit lanes
// (blue, green, red, alpha, twice), at most 510 a lane: 128 steps stay
// below 2^16, then the lanes go into the 64-bit sums.
__attribute__((target("avx2"))) int sumColoursAvx2(const std::uint32_t* argb, int count, std::uint64_t* sums)
{
    const __m256i zero = _mm256_setzero_si256();
    const int steps = count / 8;
    int step = 0;
    while (step < steps) {
        const int stop = std::min(steps, step + 128);
        __m256i lanes = zero;
        for (; step < stop; ++step) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(argb + 8 * step));
            lanes = _mm256_add_epi16(lanes, _mm256_add_epi16(_mm256_unpacklo_epi8(v, zero), _mm256_unpackhi_epi8(v, zero)));
        }
        const __m256i wide = _mm256_add_epi32(_mm256_unpacklo_epi16(lanes, zero), _mm256_unpackhi_epi16(lanes, zero));
        alignas(32) std::uint32_t out[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(out), wide);
        sums[0] += std::uint64_t(out[0]) + out[4];
        sums[1] += std::uint64_t(out[1]) + out[5];
        sums[2] += std::uint64_t(out[2]) + out[6];
    }
    return 8 * steps;
}

} // namespace labelling
#endif

namespace {

// The flags of pixels `from` .. count - 1 into their bits (from a multiple
// of 16; the bits before it already written), the last word's bits past
// `count` 0.
void bitsOfFlags(const std::uint8_t* dark, int from, int count, std::uint64_t* bits)
{
    if (count <= 0)
        return;
    const int words = (count + 63) / 64;
    if (from < count) {
        const int firstWord = from / 64;
        if (from % 64 != 0)
            bits[firstWord] &= (std::uint64_t(1) << (from % 64)) - 1;
        else
            bits[firstWord] = 0;
        for (int w = firstWord + 1; w < words; ++w)
            bits[w] = 0;
        for (int i = from; i < count; ++i)
            bits[i / 64] |= std::uint64_t(dark[i] != 0) << (i % 64);
    }
    // The last word's pieces written past the row (and what they left) to 0.
    if (count % 64 != 0)
        bits[words - 1] &= (std::uint64_t(1) << (count % 64)) - 1;
}

// classifyDarkRow of the packed rule, with the bits when `bits` is given.
template <bool kBits>
std::uint64_t classifyPackedRow(const std::uint32_t* argb, int count, std::int32_t below, std::uint8_t* dark,
                                std::uint64_t* bits)
{
    std::uint64_t total = 0;
    int i = 0;
    // Pieces of the words, 32 or 16 bits at a time (x86-64 is little-endian).
    [[maybe_unused]] auto* bits32 = reinterpret_cast<std::uint32_t*>(bits);
    [[maybe_unused]] auto* bits16 = reinterpret_cast<std::uint16_t*>(bits);
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        i = classifyDarkAvx2<kBits>(argb, count, below, dark, total, bits32);
#endif
#if defined(__SSE2__)
    // Sixteen pixels at a time (SSE2 is part of every x86-64): the packed
    // colour and the limit are both in 0 .. 2^24, so a signed compare serves.
    const __m128i limit = _mm_set1_epi32(below);
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i middle = _mm_set1_epi32(0xFF00);
    const __m128i one = _mm_set1_epi8(1);
    const __m128i zero = _mm_setzero_si128();
    // The count as sums of the 0/1 bytes (SAD), two 64-bit lanes: a
    // popcount would be a libgcc call on plain x86-64, which lacks POPCNT.
    __m128i counted = zero;
    const auto packed = [&](const std::uint32_t* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, low), 16), _mm_and_si128(v, middle)),
                            _mm_and_si128(_mm_srli_epi32(v, 16), low));
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_cmplt_epi32(packed(argb + i), limit);
        const __m128i b = _mm_cmplt_epi32(packed(argb + i + 4), limit);
        const __m128i c = _mm_cmplt_epi32(packed(argb + i + 8), limit);
        const __m128i d = _mm_cmplt_epi32(packed(argb + i + 12), limit);
        const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
        const __m128i flags = _mm_and_si128(bytes, one);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dark + i), flags);
        if constexpr (kBits)
            bits16[i / 16] = std::uint16_t(_mm_movemask_epi8(bytes));
        counted = _mm_add_epi64(counted, _mm_sad_epu8(flags, zero));
    }
    total += std::uint64_t(_mm_cvtsi128_si64(counted)) + std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(counted, counted)));
#endif
    const int rest = i;
    for (; i < count; ++i) {
        const std::uint8_t d = packedFromArgb(argb[i]) < below ? 1 : 0;
        dark[i] = d;
        total += d;
    }
    if constexpr (kBits)
        bitsOfFlags(dark, rest, count, bits);
    return total;
}

} // namespace

std::uint64_t classifyDarkRow(const std::uint32_t* argb, int count, std::int32_t below, std::uint8_t* dark)
{
    return classifyPackedRow<false>(argb, count, below, dark, nullptr);
}

std::uint64_t classifyDarkRow(const std::uint32_t* argb, int count, const DarkTest& test, std::uint8_t* dark)
{
    if (test.rule == DarkRule::Packed && !test.above)
        return classifyDarkRow(argb, count, test.below, dark);
    return classifyDarkRun(test, argb, count, dark);
}

std::uint64_t classifyDarkRow(const std::uint32_t* argb, int count, const DarkTest& test, std::uint8_t* dark,
                              std::uint64_t* darkBits)
{
    if (test.rule == DarkRule::Packed && !test.above)
        return classifyPackedRow<true>(argb, count, test.below, dark, darkBits);
    const std::uint64_t total = classifyDarkRun(test, argb, count, dark);
    bitsOfFlags(dark, 0, count, darkBits);
    return total;
}

} // namespace measure
