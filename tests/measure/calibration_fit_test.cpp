/*
 * Tests the fit of a calibration line from references, each a dark pixel count and a known area.
 * fitCalibration either refuses with a cause, a zero-based reference index and a reason text, or
 * returns a fit. A fit's slope and intercept texts must read back through regionalFloat to the
 * fitted floats bit for bit. Measuring each reference with those floats through calibratedArea
 * must reproduce its fitted area, area text and residual, and R² is checked against one minus the
 * residual squares over the spread of the known areas. readKnownArea parsing and
 * shortestCalibrationText formatting are tested on their own.
 */
#include "measure/calibration_fit.h"

#include "measure/calibrated_area.h"
#include "measure/calibration_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using measure::CalibrationReference;
using measure::FitRefusalCause;

// Least squares the textbook way, from raw sums: slow to trust at large
// counts, but obviously right for the small ones used here.
struct PlainLine {
    double slope;
    double intercept;
};

// The slope is (nΣxy − ΣxΣy)/(nΣxx − (Σx)²) and the intercept is (Σy − slope·Σx)/n; for
// {4,2},{16,5},{36,10} that gives 392/1568 = 0.25 and (17 − 14)/3 = 1. With one reference or all
// counts equal, the denominator is zero, so only the multi-reference cases with empty expected
// texts call it.
PlainLine plainLeastSquares(const std::vector<CalibrationReference>& references)
{
    const double n = static_cast<double>(references.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& r : references) {
        const double x = static_cast<double>(r.darkPixels);
        sx += x;
        sy += r.knownArea;
        sxx += x * x;
        sxy += x * r.knownArea;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return {slope, (sy - slope * sx) / n};
}

struct FitCase {
    const char* name;
    std::vector<CalibrationReference> references;
    char separator;
    // Expected texts; empty to check against plainLeastSquares instead.
    std::string slopeText;
    std::string interceptText;
    bool rSquaredDefined;
};

class FittedLine : public testing::TestWithParam<FitCase> {};

TEST_P(FittedLine, TextsReadBackAndMeasureTheReferencesAsShown)
{
    const FitCase& c = GetParam();
    const auto outcome = measure::fitCalibration(c.references, c.separator);
    ASSERT_TRUE(std::holds_alternative<measure::CalibrationFit>(outcome))
        << std::get<measure::FitRefusal>(outcome).reason;
    const auto& fit = std::get<measure::CalibrationFit>(outcome);

    if (!c.slopeText.empty()) {
        EXPECT_EQ(fit.slopeText, c.slopeText);
        EXPECT_EQ(fit.interceptText, c.interceptText);
    } else {
        const PlainLine plain = plainLeastSquares(c.references);
        // The fitted slope is a float, so the double reference is rounded to float and must match
        // exactly; the intercept only needs to agree to a relative 1e-5 plus 1e-9 for values near
        // zero.
        EXPECT_EQ(fit.slope, static_cast<float>(plain.slope));
        EXPECT_NEAR(fit.intercept, plain.intercept, 1e-5 * std::fabs(plain.intercept) + 1e-9);
    }

    // What a user types back from the texts is what was fitted, bit for bit,
    // and measuring a reference with it gives the fitted area and its text.
    const auto slope = measure::regionalFloat(fit.slopeText, c.separator);
    const auto intercept = measure::regionalFloat(fit.interceptText, c.separator);
    ASSERT_TRUE(slope && intercept);
    EXPECT_EQ(*slope, fit.slope);
    EXPECT_EQ(*intercept, fit.intercept);
    // The slope text must not contain the separator of the other convention, so a comma locale
    // never sees a dot.
    EXPECT_EQ(fit.slopeText.find(c.separator == ',' ? '.' : ','), std::string::npos);

    ASSERT_EQ(fit.references.size(), c.references.size());
    double residualSquares = 0;
    double mean = 0;
    // Each area is divided before summing, which leaves the mean of the known areas.
    for (const auto& r : c.references)
        mean += r.knownArea / static_cast<double>(c.references.size());
    double spread = 0;
    for (std::size_t k = 0; k < c.references.size(); ++k) {
        const auto measured = measure::calibratedArea(*slope, *intercept, c.references[k].darkPixels);
        EXPECT_EQ(fit.references[k].fittedArea.value, measured.value) << "reference " << k;
        EXPECT_EQ(fit.references[k].fittedAreaText, measure::formatArea(measured, c.separator));
        // A residual is the known area minus the measured one, so a positive residual means the
        // line reads too low.
        EXPECT_EQ(fit.references[k].residual, c.references[k].knownArea - measured.value);
        residualSquares += fit.references[k].residual * fit.references[k].residual;
        spread += (c.references[k].knownArea - mean) * (c.references[k].knownArea - mean);
    }
    // R² is absent when every known area equals the mean, since the spread is then zero. That
    // covers a single reference as well as EqualAreas.
    ASSERT_EQ(fit.rSquared.has_value(), c.rSquaredDefined);
    if (c.rSquaredDefined) {
        EXPECT_NEAR(*fit.rSquared, 1.0 - residualSquares / spread, 1e-12);
        EXPECT_LE(*fit.rSquared, 1.0);
    }
}

// In NegativeIntercept the slope is (60.120997 − 4.171597)/(1000 − 100) = 0.062166, and 4.171597 −
// 0.062166·100 gives −2.045003 as the intercept.
INSTANTIATE_TEST_SUITE_P(
    Cases, FittedLine,
    testing::Values(
        // Squares of 4, 16 and 36 mm2 at 100 pixels per mm2: no intercept
        // crumb from rounding, "0" exactly.
        FitCase{"SquaresThroughOrigin", {{400, 4}, {1600, 16}, {3600, 36}}, ',', "0,01", "0", true},
        FitCase{"ExactLineComma", {{4, 2}, {16, 5}, {36, 10}}, ',', "0,25", "1", true},
        FitCase{"ExactLineDot", {{4, 2}, {16, 5}, {36, 10}}, '.', "0.25", "1", true},
        FitCase{"NegativeIntercept", {{100, 4.171597}, {1000, 60.120997}}, ',', "0,062166", "-2,045003", true},
        FitCase{"NoisyPoints", {{410, 4.2}, {1580, 15.7}, {3650, 36.4}, {2500, 24.6}}, ',', "", "", true},
        FitCase{"NoisyLargeCounts", {{2'000'117, 130.2}, {5'001'345, 309.9}, {9'999'000, 622.0}}, '.', "", "",
                true},
        // One reference: through the origin, and R2 means nothing.
        FitCase{"OneReference", {{400, 4}}, ',', "0,01", "0", false},
        // Equal areas at different counts: a flat line, R2 undefined.
        FitCase{"EqualAreas", {{10, 3}, {20, 3}}, '.', "0", "3", false}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::vector<CalibrationReference> references;
    FitRefusalCause cause;
    std::size_t reference;
    const char* reasonPart;
};

class RefusedFit : public testing::TestWithParam<RefusalCase> {};

// The refusal index counts from zero while the reason text counts from one: index 1 reads
// "Reference 2".
TEST_P(RefusedFit, NamesTheCause)
{
    const RefusalCase& c = GetParam();
    const auto outcome = measure::fitCalibration(c.references, ',');
    ASSERT_TRUE(std::holds_alternative<measure::FitRefusal>(outcome));
    const auto& refusal = std::get<measure::FitRefusal>(outcome);
    EXPECT_EQ(refusal.cause, c.cause);
    EXPECT_EQ(refusal.reference, c.reference);
    EXPECT_NE(refusal.reason.find(c.reasonPart), std::string::npos) << refusal.reason;
}

// Both NaN and infinity must be refused as areas that are not positive numbers, not passed on into
// the sums.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// In InterceptTooLarge the line through (1, 3e38) and (2, 1e38) has slope −2e38, which fits a
// float, but intercept 5e38, which is above the largest float. SlopeTooSmall passes through the
// origin with slope 1e−52, below the smallest float.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFit,
    testing::Values(
        RefusalCase{"Empty", {}, FitRefusalCause::NoReference, 0, "no reference"},
        RefusalCase{"NoDarkPixels", {{400, 4}, {0, 16}}, FitRefusalCause::NoDarkPixels, 1, "Reference 2 has no dark"},
        RefusalCase{"ZeroArea", {{400, 0}}, FitRefusalCause::AreaNotPositive, 0, "reference 1 is not a positive"},
        RefusalCase{"NegativeArea", {{400, 4}, {800, -8}}, FitRefusalCause::AreaNotPositive, 1, "reference 2"},
        RefusalCase{"NaNArea", {{400, kNaN}}, FitRefusalCause::AreaNotPositive, 0, "positive number"},
        RefusalCase{"InfiniteArea", {{400, 4}, {800, kInf}}, FitRefusalCause::AreaNotPositive, 1, "positive"},
        RefusalCase{"TwoSameCounts", {{400, 4}, {400, 5}}, FitRefusalCause::SameCount, 0, "same number"},
        RefusalCase{"ThreeSameCounts", {{7, 1}, {7, 2}, {7, 3}}, FitRefusalCause::SameCount, 0, "same number"},
        RefusalCase{"SlopeTooLarge", {{1, 1e300}}, FitRefusalCause::BeyondSinglePrecision, 0, "slope is out of"},
        RefusalCase{"SlopeTooSmall", {{1'000'000'000'000, 1e-40}}, FitRefusalCause::BeyondSinglePrecision, 0,
                    "slope is out of"},
        RefusalCase{"InterceptTooLarge", {{1, 3e38}, {2, 1e38}}, FitRefusalCause::BeyondSinglePrecision, 0,
                    "intercept is out of"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Surrounding blanks, a sign, an exponent and a leading separator are accepted. The other
// separator, inf, nan, hex, trailing units, a bare exponent and an overflowing 1e999 all give
// nullopt.
TEST(ReadKnownArea, DecimalNumbersWithTheGivenSeparatorOnly)
{
    EXPECT_EQ(measure::readKnownArea("16", '.'), 16.0);
    EXPECT_EQ(measure::readKnownArea(" 4.5\t", '.'), 4.5);
    EXPECT_EQ(measure::readKnownArea("4,5", ','), 4.5);
    EXPECT_EQ(measure::readKnownArea("2.5e1", '.'), 25.0);
    EXPECT_EQ(measure::readKnownArea("-3", '.'), -3.0); // read; the fit refuses it
    EXPECT_EQ(measure::readKnownArea("+3", '.'), 3.0);
    EXPECT_EQ(measure::readKnownArea(".5", '.'), 0.5);
    for (const char* text : {"", " ", "4,5", "1.000.5", "inf", "nan", "4 mm2", "0x10", "1e", "1e999", "--1", "."})
        EXPECT_EQ(measure::readKnownArea(text, '.'), std::nullopt) << text;
    EXPECT_EQ(measure::readKnownArea("4.5", ','), std::nullopt);
}

// The text is the shortest fixed form that reads back to the same float, and negative zero is
// written as a plain "0".
TEST(ShortestCalibrationText, ShortestFixedFormWithTheSeparator)
{
    EXPECT_EQ(measure::shortestCalibrationText(0.062166f, ','), "0,062166");
    EXPECT_EQ(measure::shortestCalibrationText(-2.045003f, '.'), "-2.045003");
    EXPECT_EQ(measure::shortestCalibrationText(-0.0f, ','), "0");
    EXPECT_EQ(measure::shortestCalibrationText(1e-7f, ','), "0,0000001");
    // Large values come out whole, as the exact integer the float holds.
    EXPECT_EQ(measure::shortestCalibrationText(3e10f, '.'), "30000001024");
}

} // namespace
