/*
 * Checks the reading of calibration numbers typed with either decimal separator. One parameterised
 * suite passes each text and separator to regionalFloat and compares the optional float, so every
 * expected value is the float the text rounds to, or nullopt when the text is refused. A second
 * suite passes slope and intercept texts to parseCalibration with a comma separator and checks
 * which variant alternative comes back: either both numbers, or the failing field with its text
 * and out-of-range flag. The slope is checked first, so a case with both texts bad expects the
 * slope's error.
 */
#include "measure/calibration_text.h"
#include "measure/measurement.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <optional>
#include <string>
#include <variant>

namespace {

struct CalibrationTextCase {
    std::string text;
    char separator;
    std::optional<float> value;
};

// Googletest finds this overload by argument-dependent lookup and uses it to show a failing case
// as its quoted text and separator.
void PrintTo(const CalibrationTextCase& c, std::ostream* out) { *out << '"' << c.text << "\" with '" << c.separator << '\''; }

class RegionalFloat : public testing::TestWithParam<CalibrationTextCase> {};

TEST_P(RegionalFloat, ReadsInSinglePrecision)
{
    const CalibrationTextCase& c = GetParam();
    // This is float equality inside the optionals, so -0.0f and 0.0f compare equal here, and the
    // sign of the "-0" case is not told apart.
    EXPECT_EQ(measure::regionalFloat(c.text, c.separator), c.value);
}

using C = CalibrationTextCase;
constexpr std::nullopt_t kFails = std::nullopt;

// Under single precision, 16777217 is 2^24 + 1, exactly halfway between the floats 2^24 and 2^24 +
// 2, and ties to even give 16777216.
INSTANTIATE_TEST_SUITE_P(
    ByEitherSeparator, RegionalFloat,
    testing::Values(
        // The default texts, under a comma locale and, by the mend, a dot one.
        C{"0,062166", ',', 0.062166f}, C{"-2,045003", ',', -2.045003f}, C{"0,062166", '.', 0.062166f},
        C{"-2,045003", '.', -2.045003f}, C{"0.062166", '.', 0.062166f}, C{"0.062166", ',', 0.062166f},
        // Single precision, correctly rounded from the text.
        C{"0,1", ',', 0.1f}, C{"16777217", '.', 16777216.0f}, C{"3.4028235e38", '.', FLT_MAX},
        // Forms a person may type.
        C{"5", ',', 5.0f}, C{"+1,5", ',', 1.5f}, C{"5,", ',', 5.0f}, C{",5", ',', 0.5f}, C{"-0", '.', -0.0f},
        C{" 0,5 ", ',', 0.5f}, C{"\t-2.5\t", ',', -2.5f}, C{"1,5e2", ',', 150.0f}, C{"1E-3", '.', 0.001f},
        // Digit groups are refused under both separators.
        C{"1,000.5", '.', kFails}, C{"1.000,5", ',', kFails}, C{"1,000.5", ',', kFails}, C{"1.000,5", '.', kFails},
        C{"1 000,5", ',', kFails}, C{"1'000.5", '.', kFails}, C{"1,000,000", '.', kFails},
        // The mend cannot tell a group from a decimal comma: the comma wins.
        C{"1,000", '.', 1.0f},
        // Not numbers.
        C{"", ',', kFails}, C{"   ", ',', kFails}, C{"abc", ',', kFails}, C{"-", ',', kFails}, C{",", ',', kFails},
        C{"1,5x", ',', kFails}, C{"x1,5", ',', kFails}, C{"1,,5", ',', kFails}, C{"--1", '.', kFails},
        C{"1 5", '.', kFails}, C{"1e", '.', kFails}, C{"1e+", '.', kFails}, C{"inf", '.', kFails},
        C{"nan", '.', kFails}, C{"0x1p3", '.', kFails}, C{"1,5\n", ',', kFails},
        // Beyond single precision: refused, not infinity or a silent 0.
        C{"1e39", '.', kFails}, C{"-1e39", '.', kFails}, C{"1e-50", '.', kFails},
        // A separator other than '.' and ',' still leaves those two readable.
        C{"1;5", ';', 1.5f}, C{"1.5", ';', 1.5f}, C{"1,5", ';', 1.5f}));

// Each text is about a million characters long and must still be refused.
TEST(RegionalFloat, HostileTextsFailQuickly)
{
    EXPECT_EQ(measure::regionalFloat(std::string(1'000'000, '1') + "x", ','), std::nullopt);
    // A million nines is far above FLT_MAX, so the text is refused rather than read as infinity.
    EXPECT_EQ(measure::regionalFloat(std::string(1'000'000, '9'), ','), std::nullopt); // beyond float
    // The explicit length keeps the NUL inside the string; reading stopped at the NUL would accept
    // "1", so this checks that the whole length is read.
    EXPECT_EQ(measure::regionalFloat(std::string("1\0" "5", 3), ','), std::nullopt);
}

struct CalibrationPair {
    std::string slope;
    std::string intercept;
    std::variant<measure::Calibration, measure::CalibrationTextError> expected;
};

class ParseCalibration : public testing::TestWithParam<CalibrationPair> {};

TEST_P(ParseCalibration, ReportsTheFirstFieldThatFails)
{
    const CalibrationPair& c = GetParam();
    const auto parsed = measure::parseCalibration(c.slope, c.intercept, ',');
    // The index is asserted first so that a mismatch stops the test before std::get below could
    // throw bad_variant_access.
    ASSERT_EQ(parsed.index(), c.expected.index());
    if (const auto* calibration = std::get_if<measure::Calibration>(&parsed)) {
        const auto& expected = std::get<measure::Calibration>(c.expected);
        EXPECT_EQ(calibration->slope, expected.slope);
        EXPECT_EQ(calibration->intercept, expected.intercept);
    } else {
        const auto& error = std::get<measure::CalibrationTextError>(parsed);
        const auto& expected = std::get<measure::CalibrationTextError>(c.expected);
        EXPECT_EQ(error.field, expected.field);
        EXPECT_EQ(error.text, expected.text);
        EXPECT_EQ(error.outOfRange, expected.outOfRange);
    }
}

using measure::CalibrationField;
using measure::CalibrationTextError;

// "1e39x" has digits beyond float, yet its trailing letter makes it no number at all, so
// outOfRange is false there, while a 61-digit intercept is true.
INSTANTIATE_TEST_SUITE_P(
    Fields, ParseCalibration,
    testing::Values(CalibrationPair{"0,062166", "-2,045003", measure::Calibration{0.062166f, -2.045003f}},
                    CalibrationPair{"0.5", " 1 ", measure::Calibration{0.5f, 1.0f}},
                    CalibrationPair{"", "-2,045003", CalibrationTextError{CalibrationField::Slope, ""}},
                    CalibrationPair{"1.000,5", "x", CalibrationTextError{CalibrationField::Slope, "1.000,5"}},
                    CalibrationPair{"0,062166", "", CalibrationTextError{CalibrationField::Intercept, ""}},
                    CalibrationPair{"0,062166", "-2,04 mm", CalibrationTextError{CalibrationField::Intercept, "-2,04 mm"}},
                    // Numbers beyond single precision are out of range, not "no number".
                    CalibrationPair{"1e39", "0", CalibrationTextError{CalibrationField::Slope, "1e39", true}},
                    CalibrationPair{"1e-50", "0", CalibrationTextError{CalibrationField::Slope, "1e-50", true}},
                    CalibrationPair{"0,5", "-1" + std::string(60, '0'),
                                    CalibrationTextError{CalibrationField::Intercept,
                                                         "-1" + std::string(60, '0'), true}},
                    CalibrationPair{"0,5", "1e39x",
                                    CalibrationTextError{CalibrationField::Intercept, "1e39x", false}}));

} // namespace
