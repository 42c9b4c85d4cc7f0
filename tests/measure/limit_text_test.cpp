/*
 * Checks how a typed limit becomes a number and then a packed grey. leadingNumber skips spaces and
 * tabs, reads one sign placed directly before the digits, then digits with at most one point and
 * an exponent only if it has digits, and stops at the first character that fits none of these.
 * Text with no number gives 0, and values beyond a double's range give infinity or zero of the
 * text's sign. limitColorFor multiplies the result by 65793.
 */
#include "measure/limit_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct LimitCase {
    std::string text;
    double limit;
};

class LeadingNumber : public testing::TestWithParam<LimitCase> {};

TEST_P(LeadingNumber, ReadsTheNumberAtTheStart)
{
    const LimitCase& c = GetParam();
    const double limit = measure::leadingNumber(c.text);
    EXPECT_EQ(limit, c.limit) << '"' << c.text << '"';
    // EXPECT_EQ counts 0.0 and -0.0 as equal, so the sign bit is compared separately; this is what
    // separates "-1e-999", which must give -0.0, from "1e-999".
    EXPECT_EQ(std::signbit(limit), std::signbit(c.limit)) << '"' << c.text << '"';
}

// A comma is not a decimal point, so "99,5" stops at 99. "5e", "5e+" and "5e-x" keep 5 because an
// exponent with no digits is not read. The 30-digit text rounds to the nearest double,
// 1.2345678901234568e29.
INSTANTIATE_TEST_SUITE_P(
    Texts, LeadingNumber,
    testing::Values(
        // The texts people type.
        LimitCase{"100", 100.0}, LimitCase{"99.5", 99.5}, LimitCase{"99,5", 99.0}, LimitCase{"", 0.0},
        LimitCase{"abc", 0.0}, LimitCase{"-5", -5.0}, LimitCase{"256", 256.0}, LimitCase{"0", 0.0},
        LimitCase{"0.1", 0.1}, LimitCase{"100 grey", 100.0}, LimitCase{"12abc", 12.0},
        // Blanks and signs.
        LimitCase{"  42", 42.0}, LimitCase{"\t7", 7.0}, LimitCase{"1 00", 1.0}, LimitCase{"+3", 3.0},
        LimitCase{"- 3", 0.0}, LimitCase{"-", 0.0}, LimitCase{"+-3", 0.0}, LimitCase{"x5", 0.0},
        // Points and exponents.
        LimitCase{".5", 0.5}, LimitCase{"5.", 5.0}, LimitCase{".", 0.0}, LimitCase{"-.25", -0.25},
        LimitCase{"2e2", 200.0}, LimitCase{"2E-1", 0.2}, LimitCase{"1.5e+1x", 15.0}, LimitCase{"5e", 5.0},
        LimitCase{"5e+", 5.0}, LimitCase{"5e-x", 5.0}, LimitCase{"1.2.3", 1.2}, LimitCase{"00012", 12.0},
        // Not plain decimal numbers.
        LimitCase{"inf", 0.0}, LimitCase{"-infinity", 0.0}, LimitCase{"nan", 0.0}, LimitCase{"0x10", 0.0},
        LimitCase{"1,000", 1.0}, LimitCase{"\xC2\xA0" "5", 0.0},
        // Beyond a double: infinity of the sign, or zero.
        LimitCase{"1e999", kInf}, LimitCase{"-1e999", -kInf}, LimitCase{"1e-999", 0.0}, LimitCase{"-1e-999", -0.0},
        LimitCase{"0e999999", 0.0}, LimitCase{"1e99999999999999999999999", kInf},
        LimitCase{"0.0000001e99999999999999999999999", kInf}, LimitCase{"100e-99999999999999999999999", 0.0},
        LimitCase{"1" + std::string(400, '0'), kInf}, LimitCase{"0." + std::string(400, '0') + "1", 0.0},
        LimitCase{"123456789012345678901234567890", 1.2345678901234568e29}));

TEST(LeadingNumber, HugeTextsAreReadWithoutHanging)
{
    // Each two-million-character text must finish. The nines overflow to infinity, and the long
    // fraction still rounds to 3.3333333333333335, the double nearest 10/3.
    EXPECT_EQ(measure::leadingNumber(std::string(2'000'000, '0') + "5"), 5.0);
    EXPECT_EQ(measure::leadingNumber(std::string(2'000'000, '9')), kInf);
    EXPECT_EQ(measure::leadingNumber(std::string(2'000'000, ' ') + "7"), 7.0);
    EXPECT_EQ(measure::leadingNumber("3." + std::string(2'000'000, '3')), 3.3333333333333335);
}

TEST(LimitColor, IsThePackedGreyOfTheLimit)
{
    EXPECT_EQ(measure::limitColorFor(0.0), 0.0);
    // 65793 is 1 + 256 + 65536, which puts the grey in each of the three colour bytes, so 255
    // gives 0xFFFFFF = 16777215. Fractions and negatives are scaled, not clamped.
    EXPECT_EQ(measure::limitColorFor(1.0), 65793.0);
    EXPECT_EQ(measure::limitColorFor(100.0), 6579300.0);
    EXPECT_EQ(measure::limitColorFor(255.0), 16777215.0);
    EXPECT_EQ(measure::limitColorFor(99.5), 6546403.5);
    EXPECT_EQ(measure::limitColorFor(-5.0), -328965.0);
    EXPECT_EQ(measure::limitColorFor(kInf), kInf);
    EXPECT_EQ(measure::limitColorFor(1e308), kInf); // 256 T overflows: still every pixel dark
}

} // namespace
