#include "rule_histogram.h"

#include "object_labelling.h"
#include "packed_color.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

// x86-64 only: there SSE2 is always present, and AVX2 is looked for at run time.
#if defined(__GNUC__) && defined(__x86_64__)
#define SKOTULA_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace measure {

namespace {

// The packed grey of limit 1.
constexpr std::int32_t kPackedGreyStep = 65793;

// packed / 65793 without a division: packed - 65793 B = 256 G + R - 257 B,
// which lies in -65535 .. 65535, so the quotient is B or B - 1.
constexpr std::uint8_t packedBin(std::uint32_t argb)
{
    const std::uint32_t blue = argb & 0xFFu;
    const std::uint32_t rest = (argb & 0xFF00u) | ((argb >> 16) & 0xFFu);
    return static_cast<std::uint8_t>(blue - (rest < 257u * blue ? 1u : 0u));
}

// The bins of a run of pixels, computed apart from the counting so that this
// loop vectorises (built for AVX2 and for any x86-64, picked by the loader).
#ifdef SKOTULA_X86_KERNELS
__attribute__((target_clones("avx2", "default")))
#endif
void binsOf(DarkRule rule, const std::uint32_t* pixels, int count, std::uint8_t* bins)
{
    if (rule == DarkRule::Packed) {
        for (int i = 0; i < count; ++i)
            bins[i] = packedBin(pixels[i]);
    } else {
        for (int i = 0; i < count; ++i)
            bins[i] = static_cast<std::uint8_t>(brightnessFromArgb(pixels[i]));
    }
}

// Pixels binned at a time: stays in the first-level cache.
constexpr int kChunk = 4096;

// Bins a chunk at a time with `binsOf` and counts them into four tables in
// turn: pictures have long runs of one colour, and counting them into one
// table would make every add wait for the one before.
template <typename Bin, int kWidth>
void countInFourTables(void (*binsOf)(DarkRule, const std::uint32_t*, int, Bin*), DarkRule rule,
                       const std::uint32_t* pixels, int count, std::uint32_t (*tables)[kWidth])
{
    Bin bins[kChunk];
    for (int start = 0; start < count; start += kChunk) {
        const int run = std::min(kChunk, count - start);
        binsOf(rule, pixels + start, run, bins);
        int i = 0;
        for (; i + 4 <= run; i += 4) {
            ++tables[0][bins[i]];
            ++tables[1][bins[i + 1]];
            ++tables[2][bins[i + 2]];
            ++tables[3][bins[i + 3]];
        }
        for (; i < run; ++i)
            ++tables[0][bins[i]];
    }
}

void countBinsPlain(DarkRule rule, const std::uint32_t* pixels, int count, std::uint32_t (*tables)[256])
{
    countInFourTables<std::uint8_t, 256>(binsOf, rule, pixels, count, tables);
}

#ifdef SKOTULA_X86_KERNELS

// The packed bin of eight pixels, one per 32-bit lane: blue, less one where
// 256 G + R < 257 B (both sides below 2^16, so the signed compare is exact).
__attribute__((target("avx2"))) inline __m256i packedBins8(__m256i argb)
{
    const __m256i lowByte = _mm256_set1_epi32(0xFF);
    const __m256i blue = _mm256_and_si256(argb, lowByte);
    const __m256i rest = _mm256_or_si256(_mm256_and_si256(argb, _mm256_set1_epi32(0xFF00)),
                                         _mm256_and_si256(_mm256_srli_epi32(argb, 16), lowByte));
    const __m256i blue257 = _mm256_or_si256(blue, _mm256_slli_epi32(blue, 8));
    return _mm256_add_epi32(blue, _mm256_cmpgt_epi32(blue257, rest));
}

// The brightness of eight pixels, the same arithmetic as brightnessFromArgb:
// the weighted sum by two multiply-adds of 16-bit pairs (blue with red, green
// with alpha weighted 0), then ((sum + 500) >> 3) * 33555 >> 22, whose
// product's upper half a 16-bit multiply gives (the eighths stay below 2^15).
__attribute__((target("avx2"))) inline __m256i brightnessBins8(__m256i argb)
{
    const __m256i byteWords = _mm256_set1_epi32(0x00FF00FF);
    const __m256i blueRed = _mm256_and_si256(argb, byteWords);
    const __m256i greenAlpha = _mm256_and_si256(_mm256_srli_epi32(argb, 8), byteWords);
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(blueRed, _mm256_set1_epi32(299 << 16 | 114)),
                                         _mm256_madd_epi16(greenAlpha, _mm256_set1_epi32(587)));
    const __m256i eighths = _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(500)), 3);
    return _mm256_srli_epi32(_mm256_mulhi_epu16(eighths, _mm256_set1_epi32(33555)), 6);
}

template <bool kPacked> __attribute__((target("avx2"))) inline __m256i bins8(const std::uint32_t* at)
{
    const __m256i argb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return kPacked ? packedBins8(argb) : brightnessBins8(argb);
}

// Thirty-two bins a step, packed into bytes (in a shuffled order, which a
// count does not mind) and counted from a small buffer, with the pixels a
// little ahead fetched meanwhile: the binning and the counting of one run
// used to take turns with the memory, now they overlap.
template <bool kPacked>
__attribute__((target("avx2"))) void countBinsAvx2Rule(const std::uint32_t* pixels, int count,
                                                       std::uint32_t (*tables)[256])
{
    constexpr int kAhead = 512; // pixels: 2 KiB
    alignas(32) std::uint8_t bins[32];
    const auto address = reinterpret_cast<std::uintptr_t>(pixels);
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const std::uintptr_t ahead = address + 4 * static_cast<std::uintptr_t>(i + kAhead);
        _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 64), _MM_HINT_T0);
        const __m256i words0 = _mm256_packus_epi32(bins8<kPacked>(pixels + i), bins8<kPacked>(pixels + i + 8));
        const __m256i words1 = _mm256_packus_epi32(bins8<kPacked>(pixels + i + 16), bins8<kPacked>(pixels + i + 24));
        const __m256i packed = _mm256_packus_epi16(words0, words1);
        // Runs of one bin (a plain background, a smooth area) in one add.
        const __m256i first = _mm256_broadcastb_epi8(_mm256_castsi256_si128(packed));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(packed, first)) == -1) {
            tables[0][static_cast<std::uint8_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(packed)))] += 32;
            continue;
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(bins), packed);
        for (int j = 0; j < 32; j += 4) {
            ++tables[0][bins[j]];
            ++tables[1][bins[j + 1]];
            ++tables[2][bins[j + 2]];
            ++tables[3][bins[j + 3]];
        }
    }
    for (; i < count; ++i)
        ++tables[0][kPacked ? packedBin(pixels[i]) : brightnessFromArgb(pixels[i])];
}

void countBinsAvx2(DarkRule rule, const std::uint32_t* pixels, int count, std::uint32_t (*tables)[256])
{
    if (rule == DarkRule::Packed)
        countBinsAvx2Rule<true>(pixels, count, tables);
    else
        countBinsAvx2Rule<false>(pixels, count, tables);
}

#endif

// The colour indices: bin k = floor((scale n - first d) / (step d)) for
// the value n / d. The quotient of those whole numbers (below 2^24) is
// computed in single precision: the division is correctly rounded, and a
// quotient that is not whole lies at least 1 / (step d) <= 1 / 1020 from the
// next whole number while the rounding moves it by less than 2^-24 of at
// most 1021, so truncating gives the floor (the tests compare every colour).
template <RuleFraction (*kFraction)(std::uint32_t), int kScale, int kFirst, int kStep>
[[gnu::always_inline]] inline void colourBinsOfRun(const std::uint32_t* pixels, int count, std::uint16_t* bins)
{
    for (int i = 0; i < count; ++i) {
        const RuleFraction value = kFraction(pixels[i]);
        const std::int32_t above = kScale * value.numerator - kFirst * value.denominator;
        const std::int32_t width = kStep * value.denominator;
        bins[i] = static_cast<std::uint16_t>(static_cast<std::int32_t>(static_cast<float>(above)
                                                                        / static_cast<float>(width)));
    }
}

constexpr RuleFraction excessGreenFraction(std::uint32_t argb) { return {excessGreen(argb), 1}; }

#ifdef SKOTULA_X86_KERNELS
#define SKOTULA_BIN_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SKOTULA_BIN_CLONES
#endif

SKOTULA_BIN_CLONES void ngrdiBinsOf(const std::uint32_t* pixels, int count, std::uint16_t* bins)
{
    colourBinsOfRun<ngrdiFraction, 100, -100, 1>(pixels, count, bins);
}
SKOTULA_BIN_CLONES void gliBinsOf(const std::uint32_t* pixels, int count, std::uint16_t* bins)
{
    colourBinsOfRun<gliFraction, 100, -100, 1>(pixels, count, bins);
}
SKOTULA_BIN_CLONES void excessGreenBinsOf(const std::uint32_t* pixels, int count, std::uint16_t* bins)
{
    colourBinsOfRun<excessGreenFraction, 1, -510, 1>(pixels, count, bins);
}
SKOTULA_BIN_CLONES void hueBinsOf(const std::uint32_t* pixels, int count, std::uint16_t* bins)
{
    colourBinsOfRun<hueFraction, 1, 0, 1>(pixels, count, bins);
}

// A named stain's density by hundredths, -5 .. 5 with the ends taking what
// lies beyond (a lab's own stain has no weights here: its pixels count at 0).
void stainBinsOf(DarkRule rule, const std::uint32_t* pixels, int count, std::uint16_t* bins)
{
    const StainWeights weights = publishedStainWeights(rule);
    for (int i = 0; i < count; ++i) {
        const std::int32_t thousandths = stainThousandths(weights, pixels[i]);
        // floor(k / 10) for k of either sign, then from -500 .. 500 to 0 .. 1000.
        const std::int32_t hundredths = thousandths >= 0 ? thousandths / 10 : -((-thousandths + 9) / 10);
        bins[i] = static_cast<std::uint16_t>(std::clamp(hundredths, -500, 500) + 500);
    }
}

void colourBinsOf(DarkRule rule, const std::uint32_t* pixels, int count, std::uint16_t* bins)
{
    if (isStainRule(rule)) {
        stainBinsOf(rule, pixels, count, bins);
        return;
    }
    switch (rule) {
    case DarkRule::Ngrdi: ngrdiBinsOf(pixels, count, bins); return;
    case DarkRule::Gli: gliBinsOf(pixels, count, bins); return;
    case DarkRule::Exg: excessGreenBinsOf(pixels, count, bins); return;
    default: hueBinsOf(pixels, count, bins); return;
    }
}

// Room for the most bins of a colour index (excess green's 1021).
constexpr int kColourTable = 1024;

void countColourBins(DarkRule rule, const std::uint32_t* pixels, int count, std::uint32_t (*tables)[kColourTable])
{
    countInFourTables<std::uint16_t, kColourTable>(colourBinsOf, rule, pixels, count, tables);
}

// Pixels counted between two checks of the tables' fill.
constexpr int kRun = 1 << 16;

} // namespace

std::vector<RuleBinCounter> runnableRuleBinCounters()
{
    std::vector<RuleBinCounter> counters{{"plain", countBinsPlain}};
#ifdef SKOTULA_X86_KERNELS
    if (__builtin_cpu_supports("avx2"))
        counters.push_back({"avx2", countBinsAvx2});
#endif
    return counters;
}

RuleHistogram::RuleHistogram(DarkRule rule)
    : m_rule(rule), m_bins(static_cast<std::size_t>(ruleFacts(rule).bins), 0)
{
}

int RuleHistogram::binOf(DarkRule rule, std::uint32_t argb)
{
    switch (rule) {
    case DarkRule::Packed: return packedBin(argb);
    case DarkRule::Brightness: return brightnessFromArgb(argb);
    default: {
        std::uint16_t bin = 0;
        colourBinsOf(rule, &argb, 1, &bin);
        return bin;
    }
    }
}

double RuleHistogram::binLow(int k) const
{
    const RuleFacts& facts = ruleFacts(m_rule);
    return static_cast<double>(facts.firstEdge + k * facts.binStep) / facts.binScale;
}

double RuleHistogram::binWidth() const
{
    const RuleFacts& facts = ruleFacts(m_rule);
    return static_cast<double>(facts.binStep) / facts.binScale;
}

std::string RuleHistogram::edgeText(int k) const
{
    const RuleFacts& facts = ruleFacts(m_rule);
    const int edge = facts.firstEdge + k * facts.binStep;
    const int magnitude = edge < 0 ? -edge : edge;
    std::string text = std::to_string(magnitude / facts.binScale);
    if (facts.binScale > 1) {
        int decimals = 0;
        for (int scale = facts.binScale; scale > 1; scale /= 10)
            ++decimals;
        std::string fraction = std::to_string(magnitude % facts.binScale);
        fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
        while (!fraction.empty() && fraction.back() == '0')
            fraction.pop_back();
        if (!fraction.empty())
            text += "." + fraction;
    }
    return edge < 0 ? "-" + text : text;
}

void RuleHistogram::add(const std::uint32_t* pixels, int count)
{
    add(PixelRows{const_cast<std::uint32_t*>(pixels), count, count, 1});
}

void RuleHistogram::addSelected(const std::uint32_t* pixels, int count, const DarkTest& within)
{
    if (count <= 0)
        return;
    m_flags.resize(std::size_t(count));
    m_selected.resize(std::size_t(count));
    classifyDarkRow(pixels, count, within, m_flags.data());
    // Kept without a branch: each pixel written, the index moved on when kept.
    std::size_t kept = 0;
    for (int x = 0; x < count; ++x) {
        m_selected[kept] = pixels[x];
        kept += m_flags[std::size_t(x)];
    }
    add(m_selected.data(), int(kept));
}

void RuleHistogram::add(const PixelRows& rows)
{
    static const CountRuleBins fastest = runnableRuleBinCounters().back().count;
    static const int cores = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    add(rows, fastest, cores);
}

namespace {

// 32-bit counters, emptied into the 64-bit bins before they could fill.
template <int kTable, typename Count>
void countRowsInto(const PixelRows& rows, Count count, std::vector<std::uint64_t>& bins)
{
    constexpr std::uint64_t kEmptyEvery = std::uint64_t{1} << 31;
    std::vector<std::uint32_t> storage(4 * kTable, 0u);
    auto* tables = reinterpret_cast<std::uint32_t (*)[kTable]>(storage.data());
    std::uint64_t pending = 0;
    const auto empty = [&] {
        for (int t = 0; t < 4; ++t)
            for (std::size_t k = 0; k < bins.size(); ++k)
                bins[k] += tables[t][k];
        std::fill(storage.begin(), storage.end(), 0u);
        pending = 0;
    };
    for (int y = 0; y < rows.height; ++y) {
        const std::uint32_t* row = rows.row(y);
        for (int start = 0; start < rows.width; start += kRun) {
            const int run = std::min(kRun, rows.width - start);
            if (pending + static_cast<std::uint64_t>(run) >= kEmptyEvery)
                empty();
            count(row + start, run, tables);
            pending += static_cast<std::uint64_t>(run);
        }
    }
    empty();
}

void countRows(DarkRule rule, const PixelRows& rows, CountRuleBins counter, std::vector<std::uint64_t>& bins)
{
    if (isColourIndex(rule)) {
        countRowsInto<kColourTable>(
            rows,
            [rule](const std::uint32_t* pixels, int count, std::uint32_t (*tables)[kColourTable]) {
                countColourBins(rule, pixels, count, tables);
            },
            bins);
        return;
    }
    countRowsInto<RuleHistogram::kBins>(
        rows,
        [rule, counter](const std::uint32_t* pixels, int count, std::uint32_t (*tables)[RuleHistogram::kBins]) {
            counter(rule, pixels, count, tables);
        },
        bins);
}

} // namespace

void RuleHistogram::add(const PixelRows& rows, CountRuleBins counter, int threads)
{
    if (rows.first == nullptr || rows.width <= 0 || rows.height <= 0)
        return;
    const std::int64_t pixels = std::int64_t{rows.width} * rows.height;
    const int shares = static_cast<int>(
        std::clamp<std::int64_t>(std::min<std::int64_t>(pixels / kPixelsPerThread, rows.height), 1, std::max(threads, 1)));

    // Shares first .. last - 1 of the rows, share k being rows
    // [k * height / shares, (k + 1) * height / shares).
    const auto sharesOfRows = [&](int first, int last) {
        const int top = static_cast<int>(std::int64_t{rows.height} * first / shares);
        const int bottom = static_cast<int>(std::int64_t{rows.height} * last / shares);
        return PixelRows{rows.row(top), rows.stride, rows.width, bottom - top};
    };
    std::vector<std::vector<std::uint64_t>> partBins(static_cast<std::size_t>(shares),
                                                     std::vector<std::uint64_t>(m_bins.size(), 0));
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<std::size_t>(shares));
    int started = 1;
    for (; started < shares; ++started) {
        const int k = started;
        try {
            helpers.emplace_back(
                [&, k] { countRows(m_rule, sharesOfRows(k, k + 1), counter, partBins[static_cast<std::size_t>(k)]); });
        } catch (const std::system_error&) {
            break; // no thread to be had: the caller counts what is left
        }
    }
    countRows(m_rule, sharesOfRows(0, 1), counter, partBins[0]);
    if (started < shares)
        countRows(m_rule, sharesOfRows(started, shares), counter, partBins[0]);
    for (std::thread& helper : helpers)
        helper.join();
    for (const auto& part : partBins)
        for (std::size_t k = 0; k < m_bins.size(); ++k)
            m_bins[k] += part[k];
    m_total += static_cast<std::uint64_t>(pixels);
    if (m_rule == DarkRule::Hue) {
        if (m_greyBins.empty())
            m_greyBins.assign(m_bins.size(), 0);
        for (int y = 0; y < rows.height; ++y) {
            const std::uint32_t* row = rows.row(y);
            for (int x = 0; x < rows.width; ++x)
                if (isNearGrey(row[x]))
                    ++m_greyBins[static_cast<std::size_t>(binOf(DarkRule::Hue, row[x]))];
        }
    }
}

bool RuleHistogram::isNearGrey(std::uint32_t argb)
{
    const int red = int((argb >> 16) & 0xFFu);
    const int green = int((argb >> 8) & 0xFFu);
    const int blue = int(argb & 0xFFu);
    const int largest = std::max({red, green, blue});
    const int smallest = std::min({red, green, blue});
    return 100 * (largest - smallest) <= kHueGreySaturationPercent * largest;
}

std::optional<std::uint64_t> RuleHistogram::darkCountAt(const DarkTest& test) const
{
    // At or above the limit: every pixel the plain test leaves.
    if (test.above) {
        DarkTest below = test;
        below.above = false;
        const std::optional<std::uint64_t> under = darkCountAt(below);
        return under ? std::optional<std::uint64_t>(m_total - *under) : std::nullopt;
    }
    // The number of whole bins below the limit, when it is an edge.
    std::int64_t wholeBins = 0;
    if (m_rule == DarkRule::Packed) {
        if (test.below % kPackedGreyStep != 0 && test.below != 16777216)
            return std::nullopt;
        wholeBins = test.below == 16777216 ? kBins : test.below / kPackedGreyStep;
    } else if (m_rule == DarkRule::Brightness) {
        wholeBins = test.below;
    } else if (isStainRule(m_rule)) {
        // Positive is above the limit: the bins are no answer.
        return std::nullopt;
    } else {
        // below / over = (first + k step) / scale for a whole k.
        const RuleFacts& facts = ruleFacts(m_rule);
        const std::int64_t scaled = std::int64_t{test.below} * facts.binScale - std::int64_t{facts.firstEdge} * test.over;
        const std::int64_t perBin = std::int64_t{facts.binStep} * test.over;
        if (scaled <= 0)
            wholeBins = 0;
        else if (scaled % perBin != 0)
            return std::nullopt;
        else
            wholeBins = scaled / perBin;
    }
    std::uint64_t dark = 0;
    for (std::int64_t k = 0; k < wholeBins && k < binCount(); ++k)
        dark += m_bins[static_cast<std::size_t>(k)];
    return dark;
}

std::optional<std::uint64_t> RuleHistogram::darkCountAt(double limit) const
{
    return darkCountAt(darkTestFor(m_rule, limit));
}

std::optional<int> RuleHistogram::otsuEdge() const
{
    // Weights and sums of bin numbers of the dark class grow with the edge;
    // the light class is the rest. Between-class variance, up to the
    // constant 1 / total^2: w0 w1 (m0 - m1)^2 with m the class means.
    const int bins = binCount();
    std::vector<std::uint64_t> counted = m_bins;
    std::uint64_t countedTotal = m_total;
    for (std::size_t k = 0; k < m_greyBins.size(); ++k) {
        counted[k] -= m_greyBins[k];
        countedTotal -= m_greyBins[k];
    }
    double totalSum = 0.0;
    for (int k = 0; k < bins; ++k)
        totalSum += static_cast<double>(k) * static_cast<double>(counted[static_cast<std::size_t>(k)]);
    const double total = static_cast<double>(countedTotal);

    std::optional<int> best;
    double bestVariance = 0.0;
    double darkWeight = 0.0;
    double darkSum = 0.0;
    for (int edge = 1; edge < bins; ++edge) {
        const double below = static_cast<double>(counted[static_cast<std::size_t>(edge - 1)]);
        darkWeight += below;
        darkSum += static_cast<double>(edge - 1) * below;
        const double lightWeight = total - darkWeight;
        if (darkWeight == 0.0 || lightWeight == 0.0)
            continue;
        const double meanGap = darkSum / darkWeight - (totalSum - darkSum) / lightWeight;
        const double variance = darkWeight * lightWeight * meanGap * meanGap;
        if (variance > bestVariance) {
            bestVariance = variance;
            best = edge;
        }
    }
    return best;
}

std::optional<std::string> RuleHistogram::otsuLimitText() const
{
    const auto edge = otsuEdge();
    if (!edge)
        return std::nullopt;
    return edgeText(*edge);
}

} // namespace measure
