#pragma once

#include "dark_rule.h"
#include "pixel_rows.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace measure {

// Counts the rule bins of pixels[0 .. count) into tables[0..3] (one 256-bin
// table each; the bin of a pixel may land in any of the four, their sum is
// the histogram). count < 2^31 in all, over the calls between emptyings.
using CountRuleBins = void (*)(DarkRule rule, const std::uint32_t* pixels, int count,
                               std::uint32_t (*tables)[256]);

struct RuleBinCounter {
    const char* name;
    CountRuleBins count;
};

// Every version of the counting loop this processor can run, slowest first;
// the histogram uses the last. The tests check each against a slow count.
std::vector<RuleBinCounter> runnableRuleBinCounters();

// How the pixels of a picture spread over the whole limits 0..256 of a rule:
// bin k holds the pixels that are light at limit k and dark at limit k + 1.
// For brightness that is the pixels of brightness k; for the packed rule
// those with k * 65793 <= packed colour < (k + 1) * 65793 (65793 is the
// packed grey of 1), roughly a pixel's blue. So the dark count at any whole
// limit, and at any limit of the brightness rule, is a sum of bins, with no
// second look at the picture. Fed row by row; holds no pixel.
class RuleHistogram {
public:
    static constexpr int kBins = 256;

    explicit RuleHistogram(DarkRule rule = DarkRule::Packed) : m_rule(rule) {}

    DarkRule rule() const { return m_rule; }
    // Adds the pixels of every row. A band of many rows (a whole picture in
    // the window) is shared among the processor's cores; the small bands of
    // a streamed picture stay on the caller's thread.
    void add(const PixelRows& rows);
    void add(const std::uint32_t* pixels, int count);
    // The same with a given version of the counting loop, on up to `threads`
    // threads: each takes a share of the rows, never less than
    // kPixelsPerThread pixels (a thread costs more than a few rows).
    void add(const PixelRows& rows, CountRuleBins counter, int threads = 1);

    static constexpr std::int64_t kPixelsPerThread = std::int64_t{1} << 20;

    const std::array<std::uint64_t, kBins>& bins() const { return m_bins; }
    std::uint64_t total() const { return m_total; }

    // The bin a surface pixel falls in, 0..255.
    static int binOf(DarkRule rule, std::uint32_t argb);

    // The dark pixels a scan at limit T would find, when the bins tell it
    // exactly: always for the brightness rule, for the packed rule when T is
    // a whole number (or beyond 0..256). Nothing otherwise: a packed limit
    // between two whole ones splits a bin, and only a scan can count it.
    std::optional<std::uint64_t> darkCountAt(double limit) const;

    // The limit Otsu's method suggests: the whole T in 1..255 that splits the
    // bins into dark (below T) and light with the largest variance between
    // the two classes; the smallest such T on a tie. Nothing when no T
    // separates anything (no pixels, or all in one bin).
    std::optional<int> otsuLimit() const;

private:
    DarkRule m_rule;
    std::array<std::uint64_t, kBins> m_bins{};
    std::uint64_t m_total = 0;
};

} // namespace measure
