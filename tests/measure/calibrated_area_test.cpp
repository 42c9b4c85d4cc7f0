#include "measure/calibrated_area.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

constexpr float kSlope = 0.062166f;
constexpr float kIntercept = -2.045003f;

// Counts on both sides of 32768, where the line moves from single to double
// precision. The expected values are formed here in the precision the count
// asks for, and a double result is checked not to be a float in disguise.
struct PrecisionCase {
    float slope;
    float intercept;
    std::uint64_t pixels;
    bool single;
};

class PrecisionRule : public testing::TestWithParam<PrecisionCase> {};

TEST_P(PrecisionRule, SingleBelow32768DoubleFromThere)
{
    const PrecisionCase& c = GetParam();
    const measure::CalibratedArea area = measure::calibratedArea(c.slope, c.intercept, c.pixels);
    EXPECT_EQ(area.singlePrecision, c.single);
    if (c.single) {
        const float product = c.slope * static_cast<float>(c.pixels);
        EXPECT_EQ(area.value, static_cast<double>(product + c.intercept));
    } else {
        const double product = static_cast<double>(c.slope) * static_cast<double>(c.pixels);
        EXPECT_EQ(area.value, product + static_cast<double>(c.intercept));
        EXPECT_NE(area.value, static_cast<double>(static_cast<float>(area.value))) << "not rounded to float";
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, PrecisionRule,
                         testing::Values(PrecisionCase{kSlope, kIntercept, 0, true},
                                         PrecisionCase{kSlope, kIntercept, 1, true},
                                         PrecisionCase{kSlope, kIntercept, 32767, true},
                                         PrecisionCase{kSlope, kIntercept, 32768, false},
                                         PrecisionCase{0.1f, 0.0f, 32767, true},
                                         PrecisionCase{0.1f, 0.0f, 32769, false},
                                         PrecisionCase{kSlope, kIntercept, 24'000'000, false},
                                         PrecisionCase{kSlope, kIntercept, std::uint64_t{1} << 40, false}));

TEST(PrecisionRule, NoPixelsGiveTheIntercept)
{
    const auto area = measure::calibratedArea(kSlope, kIntercept, 0);
    EXPECT_EQ(area.value, static_cast<double>(kIntercept));
    EXPECT_EQ(measure::formatArea(area, ','), "-2,05");
}

TEST(PrecisionRule, SingleOverflowFallsBackToDouble)
{
    const auto area = measure::calibratedArea(FLT_MAX, 0.0f, 2);
    EXPECT_FALSE(area.singlePrecision);
    EXPECT_EQ(area.value, 2.0 * static_cast<double>(FLT_MAX));

    const auto widest = measure::calibratedArea(-FLT_MAX, -FLT_MAX, std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(std::isfinite(widest.value));
}

struct DisplayCase {
    measure::CalibratedArea area;
    char separator;
    std::string shown;
};

class AreaDisplay : public testing::TestWithParam<DisplayCase> {};

TEST_P(AreaDisplay, TwoDecimalsHalfAwayFromZeroOnTheDecimalForm)
{
    const DisplayCase& c = GetParam();
    EXPECT_EQ(measure::formatArea(c.area, c.separator), c.shown) << c.area.value;
}

measure::CalibratedArea single(float value) { return {value, true}; }
measure::CalibratedArea wide(double value) { return {value, false}; }

INSTANTIATE_TEST_SUITE_P(
    Values, AreaDisplay,
    testing::Values(
        // printf would show 2.67, 0.12 and 1.00: their binary values lie just below the half.
        DisplayCase{single(2.675f), '.', "2.68"}, DisplayCase{wide(2.675), '.', "2.68"},
        DisplayCase{wide(0.125), '.', "0.13"}, DisplayCase{wide(1.005), '.', "1.01"},
        DisplayCase{single(2.674f), '.', "2.67"}, DisplayCase{single(2.6749f), '.', "2.67"},
        // The locale's separator, negatives, and the intercept alone.
        DisplayCase{single(-2.045003f), ',', "-2,05"}, DisplayCase{single(-2.045003f), '.', "-2.05"},
        DisplayCase{single(-2.675f), ',', "-2,68"}, DisplayCase{wide(-0.005), '.', "-0.01"},
        // Nothing left of the minus sign once rounded: no "-0.00".
        DisplayCase{wide(-0.004), '.', "0.00"}, DisplayCase{wide(-0.0), '.', "0.00"},
        DisplayCase{single(-1e-30f), '.', "0.00"},
        // At least one digit before the separator, carries through every digit.
        DisplayCase{wide(0.0), ',', "0,00"}, DisplayCase{single(0.5f), '.', "0.50"},
        DisplayCase{wide(9.995), '.', "10.00"}, DisplayCase{single(99.999f), '.', "100.00"},
        DisplayCase{wide(-999.996), '.', "-1000.00"}, DisplayCase{single(1e-7f), '.', "0.00"},
        // No grouping, no exponent, however large.
        DisplayCase{wide(1234567.125), '.', "1234567.13"}, DisplayCase{wide(1e20), ',', "100000000000000000000,00"},
        DisplayCase{single(16777217.0f), '.', "16777216.00"},
        // The precision decides the decimal form: the float nearest 0.015 reads
        // "0.015" as a float but 0.0149999996... as a double.
        DisplayCase{single(0.015f), '.', "0.02"}, DisplayCase{wide(static_cast<double>(0.015f)), '.', "0.01"},
        DisplayCase{single(3276.7f), '.', "3276.70"}));

TEST(CountDisplay, PlainWholeNumber)
{
    EXPECT_EQ(measure::formatCount(0), "0");
    EXPECT_EQ(measure::formatCount(32768), "32768");
    EXPECT_EQ(measure::formatCount(1234567), "1234567");
    EXPECT_EQ(measure::formatCount(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
}

} // namespace
