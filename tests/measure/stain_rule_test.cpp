// The stain rules' limits and loops. Every colour's density is checked
// against numpy in tests/python/stain_rules_test.py; here the exact reading
// of a limit, the scans against the one-pixel test, and the file's reading.
#include "measure/dark_row_kernels.h"
#include "measure/dark_rule.h"
#include "measure/stain_rule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using measure::DarkRule;

// One row of the limit table: the text typed as a limit and the whole thousandths it should
// become.
struct LimitCase {
    const char* text;
    std::optional<std::int32_t> below; // floor(1000 T); nothing: refused
};

// A pixel is positive iff its thousandths k > floor(1000 T): so T = 0.1505
// takes k = 151 and leaves 150, T = -0.0005 takes k = 0 and leaves -1.
TEST(StainRule, LimitBecomesTheWholeThousandthsBelowIt)
{
    // Both decimal separators are read, and digits past the third decimal never round up
    // ("0.1509999999999999" stays 150). Limits outside -100..100, exponents, empty text and
    // trailing spaces are refused.
    const LimitCase cases[] = {
        {"0.15", 150},     {"0,15", 150},     {"0.1505", 150},  {"0.1509999999999999", 150},
        {"-0.0005", -1},   {"-0.001", -1},    {"-0.0010001", -2}, {"0", 0},
        {"100", 100000},   {"-100", -100000}, {".5", 500},      {"100.001", std::nullopt},
        {"-100.5", std::nullopt}, {"1e3", std::nullopt}, {"", std::nullopt}, {"0.1 ", std::nullopt},
    };
    // Every stain rule must read a limit the same way, so the whole table runs once per rule.
    for (const DarkRule rule : measure::kStainRules) {
        for (const LimitCase& c : cases) {
            const auto test = measure::limitTestFor(rule, c.text);
            // A refusal must match exactly, and the message names the text that failed.
            ASSERT_EQ(test.has_value(), c.below.has_value()) << c.text;
            if (test)
                EXPECT_EQ(test->below, *c.below) << c.text;
        }
    }
}

// Each scan (count, classify, mark) must pick out exactly the pixels that the one-pixel test
// isDark picks out, for every stain rule and for limits on both sides of zero.
TEST(StainRule, ScansAgreeWithThePixelTest)
{
    // A fixed seed keeps the random pixels the same from run to run.
    std::mt19937 random(50);
    // 4099 is odd, so a run always leaves a remainder after any block of a power of two pixels.
    std::vector<std::uint32_t> pixels(4099);
    for (std::uint32_t& pixel : pixels)
        pixel = 0xFF000000u | (random() & 0xFFFFFFu);
    // A lab's own matrix from two given vectors; the third is left empty and given is 2.
    const auto own = measure::stainMatrixOf({"a", "b", ""}, {{{0.3, 0.5, 0.2}, {0.1, 0.2, 0.9}, {}}}, 2);
    ASSERT_TRUE(own);
    for (const DarkRule rule : measure::kStainRules) {
        for (const char* limit : {"-0.3", "0", "0.15", "0.6"}) {
            // The generic Stain rule needs weights from the own matrix, while the named rules
            // bring their published ones.
            auto test = rule == DarkRule::Stain ? measure::stainTestFor(rule, own->weights[0], limit)
                                                : measure::limitTestFor(rule, limit);
            ASSERT_TRUE(test);
            std::uint64_t expected = 0;
            std::vector<std::uint8_t> flags(pixels.size());
            for (const std::uint32_t pixel : pixels)
                expected += measure::isDark(*test, pixel) ? 1 : 0;
            // These two checks make sure the limit splits the sample, so agreement is not
            // trivially all or none.
            EXPECT_GT(expected, 0u);
            EXPECT_LT(expected, pixels.size());
            EXPECT_EQ(measure::countDarkRuleRun(*test, pixels.data(), int(pixels.size())), expected);
            EXPECT_EQ(measure::classifyDarkRun(*test, pixels.data(), int(pixels.size()), flags.data()), expected);
            std::vector<std::uint32_t> marked = pixels;
            EXPECT_EQ(measure::markDarkRuleRun(*test, marked.data(), int(marked.size())), expected);
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                EXPECT_EQ(flags[i] != 0, measure::isDark(*test, pixels[i]));
                // Marking must change exactly the dark pixels and leave every other pixel as it
                // was.
                EXPECT_EQ(marked[i] != pixels[i], measure::isDark(*test, pixels[i]));
            }
        }
    }
}

// With two stains given, the third vector is the unit cross product of the first two, and the
// weights are the inverse of the vectors.
TEST(StainRule, TheThirdVectorOfTwoIsTheirNormalisedCrossProduct)
{
    const auto& hdab = measure::haematoxylinDabMatrix();
    EXPECT_EQ(hdab.given, 2);
    const auto& h = hdab.vectors[0];
    const auto& dab = hdab.vectors[1];
    const double cross[3] = {h[1] * dab[2] - h[2] * dab[1], h[2] * dab[0] - h[0] * dab[2],
                             h[0] * dab[1] - h[1] * dab[0]};
    const double size = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(hdab.vectors[2][std::size_t(c)], cross[c] / size, 1e-15);
    // M times its inverse is the identity.
    for (int row = 0; row < 3; ++row)
        for (int stain = 0; stain < 3; ++stain) {
            double sum = 0;
            for (int c = 0; c < 3; ++c)
                sum += hdab.vectors[std::size_t(row)][std::size_t(c)] * hdab.weights[std::size_t(stain)][std::size_t(c)];
            EXPECT_NEAR(sum, row == stain ? 1.0 : 0.0, 1e-12);
        }
    // White has no stain; a pure DAB colour has DAB only.
    EXPECT_EQ(measure::stainThousandths(measure::publishedStainWeights(DarkRule::HdabDab), 0xFFFFFFFFu), 0);
    // White must read as zero under both published HDAB weightings.
    EXPECT_EQ(measure::stainThousandths(measure::publishedStainWeights(DarkRule::HdabH), 0xFFFFFFFFu), 0);
}

TEST(StainRule, VectorFiles)
{
    struct FileCase {
        const char* text;
        const char* reason; // empty: read
    };
    const FileCase cases[] = {
        {"dab 0.27 0.57 0.78\nh 0.65 0.70 0.29\n", ""},
        {"# lot 7\n\ndab\t0.27\t0.57 0.78\r\nh 0.65 0.70 0.29\r\nr 0.7 0.1 0.1", ""},
        {"dab 0.27 0.57 0.78\n", "gives 1 stain"},
        {"", "gives 0 stains"},
        {"a 1 0 0\nb 0 1 0\nc 0 0 1\nd 1 1 1\n", "line 4 is a fourth stain"},
        {"a 1 0 0\nb 2 0 0\n", "do not separate"},
        {"a 1 0 0\nb 0 1 0\nc 1 1 0\n", "do not separate"},
        {"a 1 0 nan\nb 0 1 0\n", "'nan' is not an optical density"},
        {"a 1 0 -1\nb 0 1 0\n", "'-1' is not an optical density"},
        {"a 1 0\nb 0 1 0\n", "line 1 is not 'name r g b'"},
        {"a 1 0 0 0\nb 0 1 0\n", "line 1 is not 'name r g b'"},
        {"a 0 0 0\nb 0 1 0\n", "the vector of a is 0 0 0"},
    };
    for (const FileCase& c : cases) {
        std::string reason;
        const auto matrix = measure::readStainVectors(c.text, reason);
        EXPECT_EQ(matrix.has_value(), std::string(c.reason).empty()) << c.text;
        // An accepted case has an empty reason, and find("") returns 0, so this check passes
        // whatever reason holds; refused cases must contain their phrase.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.text << " gave: " << reason;
    }
}

} // namespace
