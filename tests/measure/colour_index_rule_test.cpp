#include "measure/dark_row_kernels.h"
#include "measure/dark_rule.h"
#include "measure/dark_scan.h"
#include "measure/object_labelling.h"
#include "measure/rule_histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using measure::DarkRule;
using Wide = __int128;

std::uint32_t argb(int red, int green, int blue)
{
    return 0xFF000000u | static_cast<std::uint32_t>(red << 16 | green << 8 | blue);
}

// The indices as the papers state them, each a fraction top / bottom with
// bottom > 0, written apart from the program's own.
struct Fraction {
    Wide top;
    Wide bottom;
};

Fraction slowValue(DarkRule rule, std::uint32_t pixel)
{
    const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    switch (rule) {
    case DarkRule::Ngrdi:
        return g + r == 0 ? Fraction{0, 1} : Fraction{g - r, g + r};
    case DarkRule::Gli:
        return 2 * g + r + b == 0 ? Fraction{0, 1} : Fraction{2 * g - r - b, 2 * g + r + b};
    case DarkRule::Exg:
        return {2 * g - r - b, 1};
    default: {
        // H = 60 * ((G - B) / C mod 6) where R is largest, 60 * ((B - R) / C + 2)
        // where G is, 60 * ((R - G) / C + 4) where B is; C the chroma.
        const int largest = std::max({r, g, b});
        const int chroma = largest - std::min({r, g, b});
        if (chroma == 0)
            return {0, 1};
        if (largest == r) {
            const int sixths = g - b < 0 ? g - b + 6 * chroma : g - b;
            return {60 * sixths, chroma};
        }
        if (largest == g)
            return {60 * (b - r + 2 * chroma), chroma};
        return {60 * (r - g + 4 * chroma), chroma};
    }
    }
}

// A decimal limit as a fraction of a power of ten (up to 30 decimals).
Fraction slowLimit(const std::string& text)
{
    Wide top = 0;
    Wide bottom = 1;
    bool afterPoint = false;
    for (const char c : text) {
        if (c == '.' || c == ',') {
            afterPoint = true;
        } else if (c != '-') {
            top = top * 10 + (c - '0');
            if (afterPoint)
                bottom *= 10;
        }
    }
    return {text.front() == '-' ? -top : top, bottom};
}

bool slowIsDark(DarkRule rule, std::uint32_t pixel, const Fraction& limit)
{
    const Fraction value = slowValue(rule, pixel);
    return value.top * limit.bottom < limit.top * value.bottom;
}

struct RuleLimits {
    DarkRule rule;
    std::vector<std::string> limits;
};

// The ends of each range, 0, ties with exactly written values (ngrdi 0.5 is
// G = 3R, gli 0.2 is the yellow halo 220,210,60, hue 60 is yellow and 56.25
// the halo), a limit just either side of 1/3 (G = 2R by ngrdi) with more
// decimals than any double holds, and the comma. Hue's 180 (opposite 0) and
// the ends take the vector loop by sectors, the others the one by the
// limit's plane.
const RuleLimits kRuleLimits[] = {
    {DarkRule::Ngrdi,
     {"-1", "-0.5", "-0.05", "0", "0.5", "0,25", "0.3333333333333333333333333", "0.3333333333333333333333334",
      "0.99", "1"}},
    {DarkRule::Gli, {"-1", "-0.04", "0", "0.2", "0.3333333333333333333333334", "0.875", "1"}},
    {DarkRule::Exg, {"-510", "-12", "-11.5", "0", "0.5", "140", "509.99", "510"}},
    {DarkRule::Hue,
     {"0", "0.5", "25.714285714285714285714286", "56.25", "60", "70", "120", "179.5", "180", "239.5", "300", "359.99",
      "360"}},
};

measure::DarkTest testOf(DarkRule rule, const std::string& limit)
{
    const auto test = measure::colourIndexTest(rule, limit);
    EXPECT_TRUE(test) << limit;
    return test.value_or(measure::DarkTest{rule});
}

// Every colour once, 4096 x 4096, the alpha byte varying as well.
std::vector<std::uint32_t> everyColour()
{
    std::vector<std::uint32_t> pixels(std::size_t(1) << 24);
    for (std::uint32_t c = 0; c < pixels.size(); ++c)
        pixels[c] = ((c * 0x9Du) << 24) | c;
    return pixels;
}

constexpr int kSide = 4096;

// Every version of the loops (plain and vector), through the classifier a
// second question uses, the count and the isDark of a single pixel.
TEST(ColourIndexRules, EveryColourAtEveryLimitAsTheFormulasSay)
{
    std::vector<std::uint32_t> colours = everyColour();
    const measure::PixelRows rows{colours.data(), kSide, kSide, kSide};
    const std::vector<measure::ColourRuleKernel> kernels = measure::runnableColourRuleKernels();
    std::vector<std::uint8_t> dark(kSide);
    std::vector<std::uint8_t> expectedRow(kSide);
    for (const RuleLimits& rule : kRuleLimits) {
        for (const std::string& limit : rule.limits) {
            SCOPED_TRACE(std::string(measure::ruleName(rule.rule)) + " " + limit);
            const measure::DarkTest test = testOf(rule.rule, limit);
            const Fraction exact = slowLimit(limit);
            std::uint64_t expected = 0;
            for (int y = 0; y < kSide; ++y) {
                const std::uint32_t* row = rows.row(y);
                std::uint64_t inRow = 0;
                for (int x = 0; x < kSide; ++x) {
                    const bool isDark = slowIsDark(rule.rule, row[x], exact);
                    expectedRow[std::size_t(x)] = isDark ? 1 : 0;
                    inRow += isDark ? 1 : 0;
                    if (measure::isDark(test, row[x]) != isDark)
                        FAIL() << std::hex << "isDark, colour " << (row[x] & 0xFFFFFF) << " slow " << isDark;
                }
                for (const measure::ColourRuleKernel& kernel : kernels) {
                    ASSERT_EQ(kernel.classify(test, row, kSide, dark.data()), inRow) << kernel.name;
                    if (dark != expectedRow) {
                        const auto at = std::mismatch(dark.begin(), dark.end(), expectedRow.begin()).first - dark.begin();
                        FAIL() << kernel.name << std::hex << " colour " << (row[at] & 0xFFFFFF);
                    }
                    ASSERT_EQ(kernel.count(test, row, kSide), inRow) << kernel.name;
                }
                expected += inRow;
            }
            const measure::DarkCounts counted = measure::countDarkPixels(rows, test);
            EXPECT_EQ(counted.dark, expected);
            EXPECT_EQ(counted.light, (std::uint64_t(1) << 24) - expected);
        }
    }
}

TEST(ColourIndexRules, MarkingPaintsExactlyTheDarkColours)
{
    const std::vector<std::uint32_t> colours = everyColour();
    for (const measure::ColourRuleKernel& kernel : measure::runnableColourRuleKernels()) {
        for (const RuleLimits& rule : kRuleLimits) {
            for (const std::string& limit : {rule.limits[1], rule.limits[rule.limits.size() / 2]}) {
                SCOPED_TRACE(std::string(kernel.name) + " " + std::string(measure::ruleName(rule.rule)) + " " + limit);
                std::vector<std::uint32_t> marked = colours;
                const measure::DarkTest test = testOf(rule.rule, limit);
                const Fraction exact = slowLimit(limit);
                // Rows of an odd width: every tail of the vector loops.
                const int width = kSide - 3;
                std::uint64_t counted = 0;
                for (int y = 0; y < kSide; ++y)
                    counted += kernel.mark(test, marked.data() + std::size_t(y) * kSide, width - y % 8);
                std::uint64_t expected = 0;
                for (int y = 0; y < kSide; ++y) {
                    for (int x = 0; x < kSide; ++x) {
                        const std::size_t i = std::size_t(y) * kSide + x;
                        const bool isDark = x < width - y % 8 && slowIsDark(rule.rule, colours[i], exact);
                        expected += isDark ? 1 : 0;
                        if (marked[i] != (isDark ? 0xFF008000u : colours[i]))
                            FAIL() << std::hex << "colour " << (colours[i] & 0xFFFFFF);
                    }
                }
                EXPECT_EQ(counted, expected);
            }
        }
    }
    // The scan of a whole picture takes the fastest.
    std::vector<std::uint32_t> marked = colours;
    const measure::DarkTest test = testOf(DarkRule::Hue, "70");
    const measure::DarkCounts counts = measure::markDarkPixels({marked.data(), kSide, kSide - 3, kSide}, test);
    std::uint64_t expected = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide - 3; ++x)
            expected += slowIsDark(DarkRule::Hue, colours[std::size_t(y) * kSide + x], slowLimit("70")) ? 1 : 0;
    EXPECT_EQ(counts.dark, expected);
    EXPECT_EQ(counts.dark + counts.light, std::uint64_t(kSide - 3) * kSide);
}

// The vector loops take several pixels a step (32, then 8, then one): rows of
// every length up to a few steps, starting at every offset of a vector, with
// greys and ties among random colours, the pixel and byte after the row left
// alone.
TEST(ColourIndexRules, RowsOfEveryLengthClassifiedCountedAndMarked)
{
    std::mt19937 random(7);
    std::vector<std::uint32_t> colours(200);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const std::uint32_t c = random();
        const int level = int(c & 0xFF);
        colours[i] = i % 5 == 0 ? (c & 0xFF000000u) | std::uint32_t(level * 0x010101) // grey, black included
                     : i % 5 == 1 ? (c & 0xFFFF00FFu) | (((c >> 16) & 0xFF) << 8)    // G = R
                     : i % 5 == 2 ? (c & 0xFFFFFF00u) | ((c >> 8) & 0xFF)             // B = G
                                  : c;
    }
    std::vector<std::uint8_t> dark(colours.size() + 1);
    for (const measure::ColourRuleKernel& kernel : measure::runnableColourRuleKernels()) {
        for (const RuleLimits& rule : kRuleLimits) {
            for (const std::string& limit : rule.limits) {
                SCOPED_TRACE(std::string(kernel.name) + " " + std::string(measure::ruleName(rule.rule)) + " " + limit);
                const measure::DarkTest test = testOf(rule.rule, limit);
                const Fraction exact = slowLimit(limit);
                for (int start = 0; start < 8; ++start) {
                    for (int count = 0; start + count <= 120; ++count) {
                        std::fill(dark.begin(), dark.end(), std::uint8_t{7});
                        const std::uint32_t* row = colours.data() + start;
                        std::uint64_t expected = 0;
                        for (int x = 0; x < count; ++x)
                            expected += slowIsDark(rule.rule, row[x], exact) ? 1 : 0;
                        ASSERT_EQ(kernel.count(test, row, count), expected) << start << " " << count;
                        ASSERT_EQ(kernel.classify(test, row, count, dark.data()), expected) << start << " " << count;
                        for (int x = 0; x < count; ++x)
                            ASSERT_EQ(dark[std::size_t(x)], slowIsDark(rule.rule, row[x], exact) ? 1 : 0)
                                << start << " " << count << " " << x;
                        ASSERT_EQ(dark[std::size_t(count)], 7) << start << " " << count;
                        std::vector<std::uint32_t> marked = colours;
                        ASSERT_EQ(kernel.mark(test, marked.data() + start, count), expected) << start << " " << count;
                        for (std::size_t x = 0; x < marked.size(); ++x) {
                            const bool inRow = int(x) >= start && int(x) < start + count;
                            const bool isDark = inRow && slowIsDark(rule.rule, colours[x], exact);
                            ASSERT_EQ(marked[x], isDark ? 0xFF008000u : colours[x]) << start << " " << count << " " << x;
                        }
                    }
                }
            }
        }
    }
}

// The colours of the help's worked example at each rule's default limit.
TEST(ColourIndexRules, WorkedExamplesOfTheHelpAtTheDefaultLimits)
{
    const std::uint32_t green = argb(60, 140, 40), lesion = argb(120, 72, 36), halo = argb(220, 210, 60),
                        paper = argb(250, 250, 250);
    struct Case {
        DarkRule rule;
        bool greenDark, lesionDark, haloDark, paperDark;
    };
    const Case cases[] = {
        {DarkRule::Packed, true, true, true, false}, {DarkRule::Brightness, true, true, true, false},
        {DarkRule::Ngrdi, false, true, true, false}, {DarkRule::Gli, false, true, false, false},
        {DarkRule::Exg, false, true, false, false},  {DarkRule::Hue, false, true, true, true},
    };
    for (const Case& c : cases) {
        const auto test = measure::limitTestFor(c.rule, measure::ruleFacts(c.rule).defaultLimit);
        ASSERT_TRUE(test) << measure::ruleName(c.rule);
        EXPECT_EQ(measure::isDark(*test, green), c.greenDark) << measure::ruleName(c.rule);
        EXPECT_EQ(measure::isDark(*test, lesion), c.lesionDark) << measure::ruleName(c.rule);
        EXPECT_EQ(measure::isDark(*test, halo), c.haloDark) << measure::ruleName(c.rule);
        EXPECT_EQ(measure::isDark(*test, paper), c.paperDark) << measure::ruleName(c.rule);
    }
}

// As the README and --help say: at 0, gli and exg mark the same colours
// (gli's denominator is never negative), and at another limit they differ.
TEST(ColourIndexRules, GliAndExgAgreeAtZeroOnly)
{
    const auto gli0 = measure::limitTestFor(DarkRule::Gli, "0");
    const auto exg0 = measure::limitTestFor(DarkRule::Exg, "0");
    const auto gliTenth = measure::limitTestFor(DarkRule::Gli, "0.1");
    const auto exg10 = measure::limitTestFor(DarkRule::Exg, "10");
    ASSERT_TRUE(gli0 && exg0 && gliTenth && exg10);
    std::uint64_t differAtOther = 0;
    for (int r = 0; r < 256; r += 3)
        for (int g = 0; g < 256; g += 3)
            for (int b = 0; b < 256; b += 5) {
                const std::uint32_t colour = argb(r, g, b);
                ASSERT_EQ(measure::isDark(*gli0, colour), measure::isDark(*exg0, colour)) << r << "," << g << "," << b;
                differAtOther += measure::isDark(*gliTenth, colour) != measure::isDark(*exg10, colour) ? 1 : 0;
            }
    EXPECT_GT(differAtOther, 0u);
}

TEST(ColourIndexRules, LimitTextsInTheRangeAndNothingElse)
{
    struct Case {
        DarkRule rule;
        const char* text;
        bool read;
    };
    const Case cases[] = {
        {DarkRule::Ngrdi, "0", true},        {DarkRule::Ngrdi, "-0", true},      {DarkRule::Ngrdi, ".5", true},
        {DarkRule::Ngrdi, "-.5", true},      {DarkRule::Ngrdi, "1.", true},      {DarkRule::Ngrdi, "0,25", true},
        {DarkRule::Ngrdi, "-1", true},       {DarkRule::Ngrdi, "1.0000", true},  {DarkRule::Ngrdi, "0001", true},
        {DarkRule::Ngrdi, "1.0001", false},  {DarkRule::Ngrdi, "-1.01", false},  {DarkRule::Ngrdi, "2", false},
        {DarkRule::Ngrdi, "+0.5", false},    {DarkRule::Ngrdi, " 0.5", false},   {DarkRule::Ngrdi, "0.5 ", false},
        {DarkRule::Ngrdi, "5e-1", false},    {DarkRule::Ngrdi, "", false},       {DarkRule::Ngrdi, "-", false},
        {DarkRule::Ngrdi, ".", false},       {DarkRule::Ngrdi, "-.", false},     {DarkRule::Ngrdi, "0.1.2", false},
        {DarkRule::Ngrdi, "0,2,", false},    {DarkRule::Ngrdi, "--1", false},    {DarkRule::Ngrdi, "nan", false},
        {DarkRule::Ngrdi, "\xE2\x88\x92" "1", false}, // the minus sign of typography
        {DarkRule::Gli, "-1", true},         {DarkRule::Gli, "1", true},         {DarkRule::Gli, "1.5", false},
        {DarkRule::Exg, "-510", true},       {DarkRule::Exg, "510", true},       {DarkRule::Exg, "510.01", false},
        {DarkRule::Exg, "-511", false},      {DarkRule::Exg, "99999999999999999999", false},
        {DarkRule::Hue, "0", true},          {DarkRule::Hue, "-0", true},        {DarkRule::Hue, "360", true},
        {DarkRule::Hue, "360.5", false},     {DarkRule::Hue, "-1", false},       {DarkRule::Hue, "-0.001", false},
        {DarkRule::Packed, "100", false}, // not a colour index: the designed reading
    };
    for (const Case& c : cases)
        EXPECT_EQ(measure::colourIndexTest(c.rule, c.text).has_value(), c.read)
            << measure::ruleName(c.rule) << " '" << c.text << "'";
    // Thousands of decimals are still read exactly: just above and just below 1/3.
    const std::string third(4000, '3');
    const auto above = measure::colourIndexTest(DarkRule::Ngrdi, "0." + third + "4");
    const auto below = measure::colourIndexTest(DarkRule::Ngrdi, "0." + third);
    ASSERT_TRUE(above && below);
    EXPECT_TRUE(measure::isDark(*above, argb(10, 20, 0)));
    EXPECT_FALSE(measure::isDark(*below, argb(10, 20, 0)));
}

// A double limit (Python numbers, the histogram's own) is its shortest
// decimal: 0.1 is 0.1, not the binary fraction just above it.
TEST(ColourIndexRules, DoubleLimitsAreTheirShortestDecimals)
{
    for (const RuleLimits& rule : kRuleLimits) {
        for (const std::string& limit : rule.limits) {
            std::string dotted = limit;
            std::replace(dotted.begin(), dotted.end(), ',', '.');
            const measure::DarkTest fromText = testOf(rule.rule, limit);
            const measure::DarkTest fromDouble = measure::darkTestFor(rule.rule, std::stod(dotted));
            if (dotted.size() < 16) { // all its digits survive the double
                EXPECT_EQ(fromDouble.below, fromText.below) << limit;
                EXPECT_EQ(fromDouble.over, fromText.over) << limit;
            }
        }
    }
    // G - R = 2, G + R = 20: NGRDI exactly 0.1, light at limit 0.1.
    EXPECT_FALSE(measure::isDark(measure::darkTestFor(DarkRule::Ngrdi, 0.1), argb(9, 11, 0)));
    EXPECT_TRUE(measure::isDark(measure::darkTestFor(DarkRule::Ngrdi, 0.1000001), argb(9, 11, 0)));
    // Beyond the range the ends; NaN darkens nothing.
    for (const DarkRule rule : {DarkRule::Ngrdi, DarkRule::Gli, DarkRule::Exg, DarkRule::Hue}) {
        const std::vector<std::uint32_t> colours = {argb(0, 0, 0), argb(255, 0, 0), argb(0, 255, 0), argb(255, 0, 255),
                                                    argb(1, 0, 0)};
        for (const std::uint32_t pixel : colours) {
            EXPECT_FALSE(measure::isDark(measure::darkTestFor(rule, std::nan("")), pixel));
            EXPECT_FALSE(measure::isDark(measure::darkTestFor(rule, -1e300), pixel));
            EXPECT_EQ(measure::isDark(measure::darkTestFor(rule, 1e300), pixel),
                      measure::isDark(testOf(rule, std::string(measure::ruleFacts(rule).highest)), pixel));
        }
    }
}

// bin = floor((value - first edge) / bin width), exactly.
int slowBin(DarkRule rule, std::uint32_t pixel)
{
    const measure::RuleFacts& facts = measure::ruleFacts(rule);
    const Fraction value = slowValue(rule, pixel);
    const Wide above = value.top * facts.binScale - Wide{facts.firstEdge} * value.bottom;
    return static_cast<int>(above / (Wide{facts.binStep} * value.bottom)); // above >= 0
}

TEST(ColourIndexHistogram, EveryColourInTheBinTheFormulaGives)
{
    std::vector<std::uint32_t> colours = everyColour();
    for (const DarkRule rule : {DarkRule::Ngrdi, DarkRule::Gli, DarkRule::Exg, DarkRule::Hue}) {
        SCOPED_TRACE(measure::ruleName(rule));
        std::vector<std::uint64_t> expected(std::size_t(measure::ruleFacts(rule).bins));
        for (const std::uint32_t pixel : colours) {
            const int bin = slowBin(rule, pixel);
            ASSERT_EQ(measure::RuleHistogram::binOf(rule, pixel), bin) << std::hex << pixel;
            ++expected[std::size_t(bin)];
        }
        // Rows of an odd width, shared among threads and streamed a row at a time.
        const int width = kSide - 5;
        std::vector<std::uint64_t> inside(expected.size());
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < width; ++x)
                ++inside[std::size_t(slowBin(rule, colours[std::size_t(y) * kSide + x]))];
        measure::RuleHistogram whole(rule);
        whole.add({colours.data(), kSide, width, kSide}, nullptr, 3);
        EXPECT_EQ(whole.bins(), inside);
        measure::RuleHistogram streamed(rule);
        for (int y = 0; y < kSide; ++y)
            streamed.add(colours.data() + std::size_t(y) * kSide, kSide);
        EXPECT_EQ(streamed.bins(), expected);
        EXPECT_EQ(streamed.total(), colours.size());

        // The dark count at every edge is the sum of the bins below it, and
        // a scan finds the same; the edge's text reads back as that limit.
        std::vector<std::uint32_t> sample(colours.begin(), colours.begin() + (1 << 20));
        for (std::size_t i = 0; i < sample.size(); ++i)
            sample[i] = colours[(i * 2654435761u) & 0xFFFFFF];
        measure::RuleHistogram sampled(rule);
        sampled.add(sample.data(), int(sample.size()));
        std::uint64_t below = 0;
        for (int edge = 0; edge <= sampled.binCount(); ++edge) {
            const std::string text = sampled.edgeText(edge);
            EXPECT_DOUBLE_EQ(std::stod(text), sampled.binLow(edge));
            const auto test = measure::colourIndexTest(rule, text);
            if (edge > 0)
                below += sampled.bins()[std::size_t(edge - 1)];
            if (!test) { // only the edge past the last value: ngrdi and gli 1.01, exg 511
                EXPECT_EQ(edge, sampled.binCount()) << text;
                EXPECT_NE(rule, DarkRule::Hue);
                continue;
            }
            const auto count = sampled.darkCountAt(*test);
            ASSERT_TRUE(count) << text;
            EXPECT_EQ(*count, below) << text;
            if (edge % 37 == 0)
                EXPECT_EQ(measure::countDarkPixels({sample.data(), int(sample.size()), int(sample.size()), 1}, *test).dark,
                          below)
                    << text;
        }
        // Inside a bin the histogram cannot tell (unless the bin is empty of values there).
        const auto inBin = measure::colourIndexTest(rule, rule == DarkRule::Exg || rule == DarkRule::Hue ? "10.5" : "0.125");
        ASSERT_TRUE(inBin);
        const auto split = sampled.darkCountAt(*inBin);
        if (split)
            EXPECT_EQ(*split, measure::countDarkPixels({sample.data(), int(sample.size()), int(sample.size()), 1}, *inBin).dark);
    }
}

TEST(ColourIndexHistogram, EdgesWrittenAsLimits)
{
    struct Case {
        DarkRule rule;
        int edge;
        const char* text;
    };
    const Case cases[] = {
        {DarkRule::Ngrdi, 0, "-1"},    {DarkRule::Ngrdi, 88, "-0.12"}, {DarkRule::Ngrdi, 99, "-0.01"},
        {DarkRule::Ngrdi, 100, "0"},   {DarkRule::Ngrdi, 110, "0.1"},  {DarkRule::Ngrdi, 200, "1"},
        {DarkRule::Gli, 201, "1.01"},  {DarkRule::Exg, 0, "-510"},     {DarkRule::Exg, 510, "0"},
        {DarkRule::Exg, 1021, "511"},  {DarkRule::Hue, 70, "70"},      {DarkRule::Packed, 225, "225"},
        {DarkRule::Brightness, 0, "0"},
    };
    for (const Case& c : cases) {
        const measure::RuleHistogram histogram(c.rule);
        EXPECT_EQ(histogram.edgeText(c.edge), c.text);
    }
    EXPECT_EQ(measure::RuleHistogram(DarkRule::Ngrdi).binWidth(), 0.01);
    EXPECT_EQ(measure::RuleHistogram(DarkRule::Hue).binCount(), 360);
    EXPECT_EQ(measure::RuleHistogram(DarkRule::Exg).binCount(), 1021);
    EXPECT_EQ(measure::RuleHistogram(DarkRule::Gli).binLow(0), -1.0);
}

// Otsu's method over the bins, written as the smallest variance inside the
// two classes of bin numbers.
std::optional<int> slowOtsu(const std::vector<int>& values, int bins)
{
    std::optional<int> best;
    double bestWithin = std::numeric_limits<double>::infinity();
    for (int edge = 1; edge < bins; ++edge) {
        double within = 0;
        int classes = 0;
        for (const bool dark : {true, false}) {
            double n = 0, sum = 0;
            for (const int v : values)
                if ((v < edge) == dark) { n += 1; sum += v; }
            if (n == 0)
                continue;
            ++classes;
            const double mean = sum / n;
            for (const int v : values)
                if ((v < edge) == dark)
                    within += (v - mean) * (v - mean);
        }
        if (classes == 2 && within < bestWithin - 1e-6) {
            bestWithin = within;
            best = edge;
        }
    }
    return best;
}

TEST(ColourIndexHistogram, OtsuSuggestsAnEdgeSplittingLeafFromLesion)
{
    // Greens and browns with noise: the suggestion lies between them.
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0, 12);
    std::vector<std::uint32_t> pixels;
    for (int i = 0; i < 4000; ++i) {
        const bool lesion = i % 3 == 0;
        const auto channel = [&](int mean) { return std::clamp(int(std::lround(mean + noise(random))), 0, 255); };
        pixels.push_back(lesion ? argb(channel(130), channel(80), channel(40)) : argb(channel(60), channel(150), channel(45)));
    }
    for (const DarkRule rule : {DarkRule::Ngrdi, DarkRule::Gli, DarkRule::Exg, DarkRule::Hue}) {
        measure::RuleHistogram histogram(rule);
        histogram.add(pixels.data(), int(pixels.size()));
        std::vector<int> values;
        for (const std::uint32_t pixel : pixels)
            values.push_back(slowBin(rule, pixel));
        const auto edge = histogram.otsuEdge();
        EXPECT_EQ(edge, slowOtsu(values, histogram.binCount())) << measure::ruleName(rule);
        ASSERT_TRUE(edge);
        const auto limit = measure::colourIndexTest(rule, *histogram.otsuLimitText());
        ASSERT_TRUE(limit);
        EXPECT_TRUE(measure::isDark(*limit, argb(130, 80, 40))) << measure::ruleName(rule);
        EXPECT_FALSE(measure::isDark(*limit, argb(60, 150, 45))) << measure::ruleName(rule);
    }
    measure::RuleHistogram flat(DarkRule::Hue);
    const std::vector<std::uint32_t> one(10, argb(60, 150, 45));
    flat.add(one.data(), int(one.size()));
    EXPECT_FALSE(flat.otsuEdge());
    EXPECT_FALSE(flat.otsuLimitText());
}

// Paper's random tint (a PNG's, then the same scan's JPEG noise) does not
// move hue's suggestion: near-grey pixels, saturation (max - min) / max of
// at most 15 %, stay in the bins but out of Otsu's split.
TEST(ColourIndexHistogram, HueSuggestionLeavesNearGreyPixelsOut)
{
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0, 10);
    const auto channel = [&](int mean) { return std::clamp(int(std::lround(mean + noise(random))), 0, 255); };
    std::vector<std::uint32_t> leaves;
    for (int i = 0; i < 3000; ++i)
        leaves.push_back(i % 3 == 0 ? argb(channel(130), channel(80), channel(40)) : argb(channel(60), channel(150), channel(45)));
    std::optional<int> first;
    for (const int tint : {0, 1}) {
        std::vector<std::uint32_t> pixels = leaves;
        std::uniform_int_distribution<int> shade(0, 9);
        for (int i = 0; i < 20000; ++i) {
            // White paper, warm in one scan and cool in the other.
            const int d = shade(random);
            pixels.push_back(tint == 0 ? argb(250, 248 - d / 2, 240 - d) : argb(238 - d, 246, 252));
        }
        measure::RuleHistogram histogram(DarkRule::Hue);
        histogram.add(pixels.data(), int(pixels.size()));
        std::vector<int> saturated;
        std::uint64_t greys = 0;
        for (const std::uint32_t pixel : pixels) {
            const int r = int((pixel >> 16) & 0xFF), g = int((pixel >> 8) & 0xFF), b = int(pixel & 0xFF);
            const int high = std::max({r, g, b}), low = std::min({r, g, b});
            if (100 * (high - low) <= 15 * high)
                ++greys;
            else
                saturated.push_back(slowBin(DarkRule::Hue, pixel));
        }
        EXPECT_EQ(greys, 20000u) << tint;
        // The bins still count every pixel, for the preview's counts.
        EXPECT_EQ(histogram.total(), pixels.size());
        EXPECT_EQ(histogram.otsuEdge(), slowOtsu(saturated, histogram.binCount())) << tint;
        if (tint == 0)
            first = histogram.otsuEdge();
        else
            EXPECT_EQ(histogram.otsuEdge(), first);
    }
    ASSERT_TRUE(first);
    const auto limit = measure::colourIndexTest(DarkRule::Hue, std::to_string(*first));
    ASSERT_TRUE(limit);
    EXPECT_TRUE(measure::isDark(*limit, argb(130, 80, 40)));
    EXPECT_FALSE(measure::isDark(*limit, argb(60, 150, 45)));
    EXPECT_TRUE(measure::RuleHistogram::isNearGrey(argb(0, 0, 0)));
    EXPECT_TRUE(measure::RuleHistogram::isNearGrey(argb(200, 200, 170))); // 15 % exactly
    EXPECT_FALSE(measure::RuleHistogram::isNearGrey(argb(200, 200, 169)));
}

} // namespace

// --above: each rule, the class rule and a stain rule among them, selects
// exactly the pixels its plain test leaves, by every loop (marking,
// counting, classifying rows; the histogram's count at an edge), in rows
// long enough to need the marking's chunks.
TEST(AboveTheLimit, SelectsExactlyWhatThePlainTestLeaves)
{
    std::mt19937 random(44);
    std::vector<std::uint32_t> colours(2500);
    for (std::uint32_t& c : colours)
        c = (std::uint32_t(random() % 4) << 24) | (random() & 0xFFFFFFu);
    const std::pair<measure::DarkRule, std::string> cases[] = {
        {measure::DarkRule::Packed, "120"},  {measure::DarkRule::Brightness, "96"}, {measure::DarkRule::Ngrdi, "-0.05"},
        {measure::DarkRule::Gli, "0.1"},     {measure::DarkRule::Exg, "20"},        {measure::DarkRule::Hue, "70"},
        {measure::DarkRule::Class, "2"},     {measure::DarkRule::HdabDab, "0.3"}};
    for (const auto& [rule, limit] : cases) {
        SCOPED_TRACE(std::string(measure::ruleName(rule)) + " " + limit);
        measure::DarkTest plain = rule == measure::DarkRule::HdabDab
                                      ? *measure::stainTestFor(rule, measure::publishedStainWeights(rule), limit)
                                      : *measure::limitTestFor(rule, limit);
        measure::DarkTest above = plain;
        above.above = true;
        for (const int count : {0, 1, 15, 17, 1023, 1024, 1025, 2500}) {
            std::uint64_t expected = 0;
            for (int x = 0; x < count; ++x)
                expected += measure::isDark(plain, colours[std::size_t(x)]) ? 0 : 1;
            std::vector<std::uint8_t> flags(std::size_t(count) + 1, 7);
            ASSERT_EQ(measure::classifyDarkRow(colours.data(), count, above, flags.data()), expected) << count;
            std::vector<std::uint32_t> marked(colours.begin(), colours.begin() + count);
            const measure::PixelRows rows{marked.data(), count, count, count > 0 ? 1 : 0};
            EXPECT_EQ(measure::countDarkPixels(rows, above).dark, count > 0 ? expected : 0) << count;
            EXPECT_EQ(measure::markDarkPixels(rows, above).dark, count > 0 ? expected : 0) << count;
            for (int x = 0; x < count; ++x) {
                const bool selected = !measure::isDark(plain, colours[std::size_t(x)]);
                ASSERT_EQ(measure::isDark(above, colours[std::size_t(x)]), selected) << x;
                ASSERT_EQ(flags[std::size_t(x)], selected ? 1 : 0) << count << " " << x;
                ASSERT_EQ(marked[std::size_t(x)], selected ? 0xFF008000u : colours[std::size_t(x)]) << count << " " << x;
            }
            ASSERT_EQ(flags[std::size_t(count)], 7);
            // With the flags also as bits, for the labeller: the same flags, each bit its flag.
            std::vector<std::uint64_t> bits(std::size_t(count + 63) / 64, ~std::uint64_t{0});
            std::vector<std::uint8_t> again(std::size_t(count) + 1, 7);
            ASSERT_EQ(measure::classifyDarkRow(colours.data(), count, above, again.data(), bits.data()), expected);
            EXPECT_EQ(again, flags);
            for (int x = 0; x < int(64 * bits.size()); ++x)
                ASSERT_EQ((bits[std::size_t(x) / 64] >> (x % 64)) & 1, x < count ? flags[std::size_t(x)] : 0u)
                    << count << " " << x;
        }
    }
    // The histogram's count at an edge is the pixels at or above it.
    measure::RuleHistogram histogram(measure::DarkRule::Brightness);
    histogram.add(colours.data(), int(colours.size()));
    measure::DarkTest above = *measure::limitTestFor(measure::DarkRule::Brightness, "96");
    const std::uint64_t below = *histogram.darkCountAt(above);
    above.above = true;
    EXPECT_EQ(*histogram.darkCountAt(above), colours.size() - below);
}
