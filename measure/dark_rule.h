#pragma once

#include "packed_color.h"
#include "stain_rule.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace measure {

// Which number of a pixel is compared with the limit T. Every rule is a
// value per pixel, and a pixel is dark (marked, counted) when its value is
// strictly below the limit.
//  - Packed: the packed colour R + 256 G + 65536 B against the packed grey
//    of T, (T + 256 T) + 65536 T: for a grey pixel simply "darker than T",
//    for a coloured one blue decides first, then green, then red. The
//    program's own rule and the default.
//  - Brightness: the whole number (299 R + 587 G + 114 B + 500) div 1000,
//    0..255, against T itself.
//  - The colour indices, each compared exactly as a fraction with the limit
//    as written in decimals:
//    Ngrdi: (G - R) / (G + R), 0 where G + R = 0; -1 .. 1.
//    Gli:   (2G - R - B) / (2G + R + B), 0 where the sum is 0; -1 .. 1.
//    Exg:   2G - R - B, a whole number; -510 .. 510.
//    Hue:   the HSV hexcone angle in degrees, 0 <= h < 360, 0 for greys:
//           60 (G - B) / d (plus 360 when negative) where red is largest,
//           60 (B - R) / d + 120 where green is, 60 (R - G) / d + 240 where
//           blue is, d being the largest component less the smallest.
//  - Class: the pixel's class number by a taught colour model, which the
//    scan writes into the pixel's alpha byte before the rules read it
//    (colour_classes.h); never offered as a rule of its own.
//  - The stain rules, by colour deconvolution (see stain_rule.h): the
//    stain's density in whole thousandths, and the other way round: a pixel
//    is marked (positive) where its density is strictly ABOVE the limit.
//    HdabDab, HdabH: DAB and haematoxylin of the published H-DAB vectors;
//    HeH, HeE: haematoxylin and eosin of the published H&E vectors; Stain:
//    the first stain of a lab's own vectors, which the test carries.
enum class DarkRule { Packed, Brightness, Ngrdi, Gli, Exg, Hue, Class, HdabDab, HdabH, HeH, HeE, Stain };

// In the order the menus and the help list them.
inline constexpr std::array<DarkRule, 6> kAllRules{DarkRule::Packed, DarkRule::Brightness, DarkRule::Ngrdi,
                                                   DarkRule::Gli,    DarkRule::Exg,        DarkRule::Hue};

// The stain rules, as the batch program lists them after kAllRules.
inline constexpr std::array<DarkRule, 5> kStainRules{DarkRule::HdabDab, DarkRule::HdabH, DarkRule::HeH, DarkRule::HeE,
                                                     DarkRule::Stain};

constexpr bool isStainRule(DarkRule rule) { return rule >= DarkRule::HdabDab; }

// Whether the rule is one of the colour indices (the stain rules among them): its limit is a decimal
// number in its own range, read strictly and compared exactly, rather than
// the designed 0 .. 256 limit box reading.
constexpr bool isColourIndex(DarkRule rule)
{
    return rule != DarkRule::Packed && rule != DarkRule::Brightness && rule != DarkRule::Class;
}

// What a person is told about a rule, and how its histogram is binned.
struct RuleFacts {
    std::string_view name;         // as the batch program and the results name it: "ngrdi"
    std::string_view title;        // as the window names it: "NGRDI"
    std::string_view units;        // what the limit is in: "NGRDI", "degrees of hue"
    std::string_view lowest;       // the limit's range, as texts: "-1"
    std::string_view highest;      // "1"
    std::string_view defaultLimit; // the limit suggested before a picture is seen
    // Histogram bins: edge k (0 <= k <= bins) is (firstEdge + k * binStep) /
    // binScale, and bin k holds the pixels with edge k <= value < edge k + 1.
    int bins;
    int firstEdge;
    int binStep;
    int binScale;
};

const RuleFacts& ruleFacts(DarkRule rule);

// "packed", "brightness", "ngrdi", "gli", "exg", "hue", "hdab-dab",
// "hdab-h", "he-h", "he-e" or "stain", as the batch program and the results
// name them.
std::string_view ruleName(DarkRule rule);
// The rule a name means (exact, lower case); nothing for any other text.
std::optional<DarkRule> ruleFromName(std::string_view name);
// "packed, brightness, ngrdi, gli, exg, hue, hdab-dab, hdab-h, he-h, he-e
// or stain", for messages.
std::string ruleNameList();

// The brightness of a surface pixel (0xAARRGGBB, alpha ignored), 0..255.
constexpr std::int32_t brightnessFromArgb(std::uint32_t argb)
{
    const std::uint32_t red = (argb >> 16) & 0xFFu;
    const std::uint32_t green = (argb >> 8) & 0xFFu;
    const std::uint32_t blue = argb & 0xFFu;
    // (x + 500) div 1000 as ((x + 500) div 8) div 125, the last by a multiply
    // and shift that is exact below 2^15: 32-bit operations only, which
    // vector units have (the tests compare every colour with the division).
    const std::uint32_t eighths = (299u * red + 587u * green + 114u * blue + 500u) >> 3;
    return static_cast<std::int32_t>((eighths * 33555u) >> 22);
}

// A pixel's value under a rule as the exact fraction numerator / denominator,
// denominator >= 1 (where the rule's own denominator is 0 the value is 0, so
// 0 / 1). Packed colour, brightness and excess green have denominator 1.
struct RuleFraction {
    std::int32_t numerator;
    std::int32_t denominator;
};

// The colour indices' fractions, written once for every loop that needs them
// (the scans, the row classifier, the histogram): branch-free 32-bit whole
// number arithmetic, which compilers turn into vector code.
constexpr RuleFraction ngrdiFraction(std::uint32_t argb)
{
    const std::int32_t red = std::int32_t((argb >> 16) & 0xFFu);
    const std::int32_t green = std::int32_t((argb >> 8) & 0xFFu);
    const std::int32_t sum = green + red;
    return {green - red, sum == 0 ? 1 : sum};
}

constexpr RuleFraction gliFraction(std::uint32_t argb)
{
    const std::int32_t red = std::int32_t((argb >> 16) & 0xFFu);
    const std::int32_t green = std::int32_t((argb >> 8) & 0xFFu);
    const std::int32_t blue = std::int32_t(argb & 0xFFu);
    const std::int32_t sum = 2 * green + red + blue;
    return {2 * green - red - blue, sum == 0 ? 1 : sum};
}

constexpr std::int32_t excessGreen(std::uint32_t argb)
{
    const std::int32_t red = std::int32_t((argb >> 16) & 0xFFu);
    const std::int32_t green = std::int32_t((argb >> 8) & 0xFFu);
    const std::int32_t blue = std::int32_t(argb & 0xFFu);
    return 2 * green - red - blue;
}

// The hue in degrees as (60 n + offset d) / d, d = largest - smallest
// component; 0 / 1 for a grey. 0 <= value < 360.
constexpr RuleFraction hueFraction(std::uint32_t argb)
{
    const std::int32_t red = std::int32_t((argb >> 16) & 0xFFu);
    const std::int32_t green = std::int32_t((argb >> 8) & 0xFFu);
    const std::int32_t blue = std::int32_t(argb & 0xFFu);
    const std::int32_t largest = red > green ? (red > blue ? red : blue) : (green > blue ? green : blue);
    const std::int32_t smallest = red < green ? (red < blue ? red : blue) : (green < blue ? green : blue);
    const std::int32_t spread = largest - smallest;
    // Where two components tie for largest, the sectors meet and give the
    // same angle, so the order of these choices does not matter.
    const bool redLargest = red == largest;
    const bool greenLargest = !redLargest && green == largest;
    const std::int32_t difference = redLargest ? green - blue : greenLargest ? blue - red : red - green;
    const std::int32_t offset = redLargest ? (green < blue ? 360 : 0) : greenLargest ? 120 : 240;
    return {60 * difference + offset * spread, spread == 0 ? 1 : spread};
}

constexpr RuleFraction ruleFraction(DarkRule rule, std::uint32_t argb)
{
    switch (rule) {
    case DarkRule::Packed: return {packedFromArgb(argb), 1};
    case DarkRule::Brightness: return {brightnessFromArgb(argb), 1};
    case DarkRule::Ngrdi: return ngrdiFraction(argb);
    case DarkRule::Gli: return gliFraction(argb);
    case DarkRule::Exg: return {excessGreen(argb), 1};
    case DarkRule::Hue: return hueFraction(argb);
    case DarkRule::Class: return {std::int32_t(argb >> 24), 1};
    default: return {0, 1}; // the stain rules need their weights: see isDark
    }
}

// A limit as the scan applies it: dark iff value < below / over, that is
// numerator * over < below * denominator for the pixel's RuleFraction (all
// within 32 bits). For packed colour and brightness over is 1 and below the
// whole number the double limit becomes (0: nothing is dark; one above the
// largest value: everything). For a colour index below / over is the
// smallest fraction with over no larger than the rule's largest denominator
// that is at least the limit: no pixel's value lies between the two, so the
// comparison is the exact one with the limit as written.
// A stain rule's test is other: marked iff stainThousandths(stain, pixel) >
// below, below = floor(1000 T) (over 1), exact for a limit with any number
// of decimals.
// With `above` (--above, --lesion-above) the test selects the other
// pixels: those whose value is at or above the limit (a stain rule's: at or
// below), so every pixel is selected by exactly one of a test and its
// opposite.
struct DarkTest {
    DarkRule rule = DarkRule::Packed;
    std::int32_t below = 0;
    std::int32_t over = 1;
    StainWeights stain{}; // a stain rule's weights; zeros for the others
    bool above = false;
};

// The weights of a named stain rule (HdabDab .. HeE); zeros for any other
// rule, Stain included, whose weights come with the lab's file.
StainWeights publishedStainWeights(DarkRule rule);

// A stain rule's test for a limit text (a decimal number as colourIndexTest
// reads it, within the rule's range) with the given weights.
std::optional<DarkTest> stainTestFor(DarkRule rule, const StainWeights& weights, std::string_view text);

// The test for limit T as read from the limit text (any double: no rounding,
// no clamping by the caller; NaN darkens nothing, +infinity everything).
// For a colour index the double is taken as its shortest decimal form
// (0.1 as 0.1), clamped to the rule's range; NaN darkens nothing (for a
// stain rule too, whose limit is then its highest).
DarkTest darkTestFor(DarkRule rule, double limit);

// A limit text of a colour index: an optional "-", digits with "." or ","
// as decimal point ("0.25", "-0,5", ".5", "3."), nothing else (no spaces,
// no exponent), inside the rule's range. The test compares exactly with the
// number as written, however many decimals it has. Nothing for any other text.
std::optional<DarkTest> colourIndexTest(DarkRule rule, std::string_view text);

// The limit text as every route reads it for the rule: packed colour and
// brightness by leadingNumber, as the window's box was always read (never
// nothing); a colour index by colourIndexTest (nothing for a text that is
// not a decimal number in its range).
std::optional<DarkTest> limitTestFor(DarkRule rule, std::string_view text);

constexpr bool isDark(const DarkTest& test, std::uint32_t argb)
{
    if (isStainRule(test.rule))
        return (stainThousandths(test.stain, argb) > test.below) != test.above;
    const RuleFraction value = ruleFraction(test.rule, argb);
    return (value.numerator * test.over < test.below * value.denominator) != test.above;
}

} // namespace measure
