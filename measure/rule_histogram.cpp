#include "rule_histogram.h"

#include "packed_color.h"

#include <cmath>

namespace measure {

namespace {

// The packed grey of limit 1.
constexpr std::int32_t kPackedGreyStep = 65793;

// Four tables filled in turn: pictures have long runs of one colour, and
// counting them into one table would make every add wait for the one before.
constexpr int kTables = 4;

template <DarkRule rule>
void addRun(const std::uint32_t* pixels, int count, std::uint32_t (*tables)[RuleHistogram::kBins])
{
    int i = 0;
    for (; i + kTables <= count; i += kTables)
        for (int t = 0; t < kTables; ++t)
            ++tables[t][RuleHistogram::binOf(rule, pixels[i + t])];
    for (; i < count; ++i)
        ++tables[0][RuleHistogram::binOf(rule, pixels[i])];
}

} // namespace

int RuleHistogram::binOf(DarkRule rule, std::uint32_t argb)
{
    if (rule == DarkRule::Brightness)
        return brightnessFromArgb(argb);
    // packed / 65793 without a division: packed - 65793 B = 256 G + R - 257 B,
    // which lies in -65535 .. 65535, so the quotient is B or B - 1.
    const std::int32_t blue = static_cast<std::int32_t>(argb & 0xFFu);
    const std::int32_t rest = static_cast<std::int32_t>((argb & 0xFF00u) | ((argb >> 16) & 0xFFu));
    return blue - (rest < 257 * blue ? 1 : 0);
}

void RuleHistogram::add(const std::uint32_t* pixels, int count)
{
    if (count <= 0)
        return;
    // 32-bit counters, emptied into the totals every run: a run is under 2^31.
    std::uint32_t tables[kTables][kBins] = {};
    if (m_rule == DarkRule::Packed)
        addRun<DarkRule::Packed>(pixels, count, tables);
    else
        addRun<DarkRule::Brightness>(pixels, count, tables);
    for (int t = 0; t < kTables; ++t)
        for (int k = 0; k < kBins; ++k)
            m_bins[k] += tables[t][k];
    m_total += static_cast<std::uint64_t>(count);
}

void RuleHistogram::add(const PixelRows& rows)
{
    if (rows.first == nullptr || rows.width <= 0)
        return;
    for (int y = 0; y < rows.height; ++y)
        add(rows.row(y), rows.width);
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
