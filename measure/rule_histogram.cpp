#include "rule_histogram.h"

#include "packed_color.h"

#include <algorithm>
#include <cmath>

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
#if defined(__GNUC__) && defined(__x86_64__)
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

} // namespace

int RuleHistogram::binOf(DarkRule rule, std::uint32_t argb)
{
    return rule == DarkRule::Brightness ? brightnessFromArgb(argb) : packedBin(argb);
}

void RuleHistogram::add(const std::uint32_t* pixels, int count)
{
    add(PixelRows{const_cast<std::uint32_t*>(pixels), count, count, 1});
}

// Counted into four tables in turn: pictures have long runs of one colour,
// and counting them into one table would make every add wait for the one
// before. 32-bit counters, emptied into the totals before they could fill.
void RuleHistogram::add(const PixelRows& rows)
{
    if (rows.first == nullptr || rows.width <= 0 || rows.height <= 0)
        return;
    constexpr std::uint64_t kEmptyEvery = std::uint64_t{1} << 31;
    std::uint32_t tables[4][kBins] = {};
    std::uint8_t bins[kChunk];
    std::uint64_t pending = 0;
    const auto empty = [&] {
        for (const auto& table : tables)
            for (int k = 0; k < kBins; ++k)
                m_bins[static_cast<std::size_t>(k)] += table[k];
        std::fill(&tables[0][0], &tables[0][0] + 4 * kBins, 0u);
        pending = 0;
    };
    for (int y = 0; y < rows.height; ++y) {
        const std::uint32_t* row = rows.row(y);
        for (int start = 0; start < rows.width; start += kChunk) {
            const int count = std::min(kChunk, rows.width - start);
            if (pending + static_cast<std::uint64_t>(count) >= kEmptyEvery)
                empty();
            binsOf(m_rule, row + start, count, bins);
            int i = 0;
            for (; i + 4 <= count; i += 4) {
                ++tables[0][bins[i]];
                ++tables[1][bins[i + 1]];
                ++tables[2][bins[i + 2]];
                ++tables[3][bins[i + 3]];
            }
            for (; i < count; ++i)
                ++tables[0][bins[i]];
            pending += static_cast<std::uint64_t>(count);
            m_total += static_cast<std::uint64_t>(count);
        }
    }
    empty();
}

std::optional<std::uint64_t> RuleHistogram::darkCountAt(double limit) const
{
    const DarkTest test = darkTestFor(m_rule, limit);
    std::int64_t wholeBins = test.below;
    if (m_rule == DarkRule::Packed) {
        if (test.below % kPackedGreyStep != 0 && test.below != 16777216)
            return std::nullopt;
        wholeBins = test.below == 16777216 ? kBins : test.below / kPackedGreyStep;
    }
    std::uint64_t dark = 0;
    for (std::int64_t k = 0; k < wholeBins && k < kBins; ++k)
        dark += m_bins[static_cast<std::size_t>(k)];
    return dark;
}

std::optional<int> RuleHistogram::otsuLimit() const
{
    // Weights and sums of bin numbers of the dark class grow with T; the
    // light class is the rest. Between-class variance, up to the constant
    // 1 / total^2: w0 w1 (m0 - m1)^2 with m the class means.
    double totalSum = 0.0;
    for (int k = 0; k < kBins; ++k)
        totalSum += static_cast<double>(k) * static_cast<double>(m_bins[k]);
    const double total = static_cast<double>(m_total);

    std::optional<int> best;
    double bestVariance = 0.0;
    double darkWeight = 0.0;
    double darkSum = 0.0;
    for (int limit = 1; limit < kBins; ++limit) {
        darkWeight += static_cast<double>(m_bins[limit - 1]);
        darkSum += static_cast<double>(limit - 1) * static_cast<double>(m_bins[limit - 1]);
        const double lightWeight = total - darkWeight;
        if (darkWeight == 0.0 || lightWeight == 0.0)
            continue;
        const double meanGap = darkSum / darkWeight - (totalSum - darkSum) / lightWeight;
        const double variance = darkWeight * lightWeight * meanGap * meanGap;
        if (variance > bestVariance) {
            bestVariance = variance;
            best = limit;
        }
    }
    return best;
}

} // namespace measure
