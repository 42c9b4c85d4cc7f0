#pragma once

#include "dark_rule.h"
#include "pixel_rows.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace measure {

// Counts the packed colour or brightness bins of pixels[0 .. count) into tables[0..3] (one 256-bin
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

// How the pixels of a picture spread over the values of a rule, in bins
// whose edges are limits: bin k holds the pixels that are light at limit
// binLow(k) and dark at limit binLow(k + 1), so the dark count at any edge is
// a sum of bins, with no second look at the picture. Fed row by row; holds no
// picture (addSelected keeps one row of scratch space).
//  - Packed colour and brightness: 256 bins, edges the whole limits 0 .. 256.
//    For brightness bin k holds the pixels of brightness k; for the packed
//    rule those with k * 65793 <= packed colour < (k + 1) * 65793 (65793 is
//    the packed grey of 1), roughly a pixel's blue.
//  - NGRDI and GLI: 201 bins 0.01 wide, edges -1, -0.99, ..., 1.01 (the last
//    bin holds the value 1 alone).
//  - Excess green: 1021 bins 1 wide, edges -510 .. 511, one per value.
//  - Hue: 360 bins of 1 degree, edges 0 .. 360.
class RuleHistogram {
public:
    // The bins of packed colour and brightness.
    static constexpr int kBins = 256;

    explicit RuleHistogram(DarkRule rule = DarkRule::Packed);

    DarkRule rule() const { return m_rule; }
    // Adds the pixels of every row. A band of many rows (a whole picture in
    // the window) is shared among the processor's cores; the small bands of
    // a streamed picture stay on the caller's thread.
    void add(const PixelRows& rows);
    void add(const std::uint32_t* pixels, int count);
    // The same with a given version of the counting loop (used for packed
    // colour and brightness; the colour indices have one), on up to
    // `threads` threads: each takes a share of the rows, never less than
    // kPixelsPerThread pixels (a thread costs more than a few rows).
    void add(const PixelRows& rows, CountRuleBins counter, int threads = 1);
    // Adds, of pixels[0 .. count), those `within` selects (the leaves, for
    // the lesion rule's histogram within them). The window and
    // skotula-measure's --lesion-limit otsu both count through this.
    void addSelected(const std::uint32_t* pixels, int count, const DarkTest& within);

    static constexpr std::int64_t kPixelsPerThread = std::int64_t{1} << 20;

    const std::vector<std::uint64_t>& bins() const { return m_bins; }
    std::uint64_t total() const { return m_total; }

    // The axis, for a plot: bins() has binCount() bins, bin k from binLow(k)
    // to binLow(k + 1) = binLow(k) + binWidth(), in the rule's units
    // (ruleFacts(rule()).units). 0 <= k <= binCount().
    int binCount() const { return static_cast<int>(m_bins.size()); }
    double binLow(int k) const;
    double binWidth() const;
    // Edge k written exactly as a limit text ("-0.12", "35", "120").
    std::string edgeText(int k) const;

    // The bin a surface pixel falls in, 0 .. bins - 1 of the rule.
    static int binOf(DarkRule rule, std::uint32_t argb);

    // The dark pixels a scan with `test` (of this histogram's rule) would
    // find, when the bins tell it exactly: whenever the limit is an edge (or
    // beyond the first or last). Nothing otherwise: a limit inside a bin
    // splits it, and only a scan can count it.
    std::optional<std::uint64_t> darkCountAt(const DarkTest& test) const;
    // The same for a limit T as darkTestFor reads it.
    std::optional<std::uint64_t> darkCountAt(double limit) const;

    // The edge Otsu's method suggests as the limit: the k in 1 .. bins - 1
    // that splits the bins into dark (below edge k) and light with the
    // largest variance between the two classes (the bins weighed by their
    // numbers, which an even spacing makes the same choice as their values);
    // the smallest such k on a tie. Nothing when no edge separates anything
    // (no pixels, or all in one bin). For packed colour and brightness edge k
    // is the limit k.
    // For hue, near-grey pixels (saturation (max - min) / max of at most
    // kHueGreySaturationPercent %, black included) are left out of the
    // suggestion, though not out of the bins: their hue is noise (paper's
    // random tint, a JPEG's), and would decide the split.
    std::optional<int> otsuEdge() const;
    static constexpr int kHueGreySaturationPercent = 15;
    // Whether a pixel is near-grey in that sense.
    static bool isNearGrey(std::uint32_t argb);
    // That edge as a limit text, edgeText(*otsuEdge()).
    std::optional<std::string> otsuLimitText() const;

private:
    DarkRule m_rule;
    std::vector<std::uint64_t> m_bins;
    std::vector<std::uint64_t> m_greyBins; // hue: the near-grey pixels' share of m_bins
    std::uint64_t m_total = 0;
    std::vector<std::uint8_t> m_flags;       // addSelected's, one row
    std::vector<std::uint32_t> m_selected;   // addSelected's, one row
};

} // namespace measure
