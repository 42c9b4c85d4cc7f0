/*
 * Fits the line area = slope * dark pixels + intercept to reference pictures, and reads and writes
 * the texts the fit is stored as. fitCalibration() checks the references, fits the line in double
 * precision and rounds it to single precision. It then checks that shortestCalibrationText()
 * output reads back through regionalFloat() as the same floats. Finally it measures each reference
 * through fittedReference(), which uses calibratedArea() just as a measurement would.
 */
#include "calibration_fit.h"

#include "calibration_text.h"

#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>

namespace measure {

namespace {

// Turns an index into the number shown to users: index 0 becomes "1".
std::string number(std::size_t index)
{
    return std::to_string(index + 1);
}

FitRefusal refusal(FitRefusalCause cause, std::size_t reference, std::string reason)
{
    return FitRefusal{cause, reference, std::move(reason)};
}

// Rounds a fitted coefficient to single precision, or says why it cannot be:
// too large for it, or non-zero yet too small to be anything but 0.
std::optional<float> toSingle(double value)
{
    // The size check comes before the cast, so a double beyond the float range is never converted.
    if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(FLT_MAX))
        return std::nullopt;
    const float single = static_cast<float>(value);
    // An input of 1e-50 rounds to 0.0f although it is not zero, so it is refused here.
    if (!std::isfinite(single) || (single == 0.0f && value != 0.0))
        return std::nullopt;
    return single;
}

} // namespace

std::optional<double> readKnownArea(std::string_view text, char decimalSeparator)
{
    // Only the given separator is accepted. Blanks around the text are trimmed, and the separator
    // becomes '.' so that from_chars can parse the text.
    const std::optional<std::string> plain = plainDecimalText(withoutBlanks(text), decimalSeparator);
    if (!plain)
        return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(plain->data(), plain->data() + plain->size(), value);
    // An out-of-range result or unread trailing text gives nothing.
    if (error != std::errc{} || end != plain->data() + plain->size())
        return std::nullopt;
    return value;
}

std::string shortestCalibrationText(float value, char decimalSeparator)
{
    // Fixed notation is at most about 50 characters for a float (the smallest
    // subnormal); the shortest-round-trip guarantee holds for it as well.
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed);
    std::string text(buffer.data(), result.ptr);
    // Negative zero prints as "-0" and is kept as "0".
    if (text == "-0")
        text = "0";
    for (char& c : text) {
        if (c == '.')
            c = decimalSeparator;
    }
    return text;
}

std::variant<CalibrationFit, FitRefusal> fitCalibration(std::span<const CalibrationReference> references,
                                                        char decimalSeparator, bool keepReferences)
{
    if (references.empty())
        return refusal(FitRefusalCause::NoReference, 0, "There is no reference to fit the calibration to.");
    for (std::size_t k = 0; k < references.size(); ++k) {
        if (references[k].darkPixels == 0)
            return refusal(FitRefusalCause::NoDarkPixels, k,
                           "Reference " + number(k) + " has no dark pixels at this limit.");
        const double area = references[k].knownArea;
        if (!std::isfinite(area) || !(area > 0.0))
            return refusal(FitRefusalCause::AreaNotPositive, k,
                           "The known area of reference " + number(k) + " is not a positive number.");
    }

    const double count = static_cast<double>(references.size());
    double slope = 0.0;
    double intercept = 0.0;
    // With one reference the line runs through the origin: 25 mm2 over 400 pixels gives a slope of
    // 0.0625 and an intercept of 0.
    if (references.size() == 1) {
        slope = references[0].knownArea / static_cast<double>(references[0].darkPixels);
    } else {
        // Deviations from the means rather than the raw sums: the counts run
        // to millions and their squares summed raw lose the differences.
        double meanPixels = 0.0;
        double meanArea = 0.0;
        for (const auto& reference : references) {
            meanPixels += static_cast<double>(reference.darkPixels);
            meanArea += reference.knownArea;
        }
        meanPixels /= count;
        meanArea /= count;
        double pixelSpread = 0.0;
        double covariance = 0.0;
        for (const auto& reference : references) {
            const double dx = static_cast<double>(reference.darkPixels) - meanPixels;
            pixelSpread += dx * dx;
            covariance += dx * (reference.knownArea - meanArea);
        }
        // All counts are compared as exact integers before the division below, so a zero
        // pixelSpread is refused here and never divided by.
        bool allSame = true;
        for (const auto& reference : references)
            allSame = allSame && reference.darkPixels == references[0].darkPixels;
        if (allSame)
            return refusal(FitRefusalCause::SameCount, 0,
                           "All references have the same number of dark pixels, so no line can be fitted "
                           "through them.");
        slope = covariance / pixelSpread;
        intercept = meanArea - slope * meanPixels;
        // References on a line through the origin leave a crumb of rounding
        // here (3.5e-15 for squares of 4, 16 and 36 mm2); it changes no area
        // as single precision holds it, but would be written as a long text.
        double largestArea = 0.0;
        for (const auto& reference : references)
            largestArea = std::fmax(largestArea, reference.knownArea);
        // For squares of 4, 16 and 36 mm2 the bound is 36 x FLT_EPSILON / 4, about 1.07e-6, far
        // above the 3.5e-15 crumb.
        if (std::fabs(intercept) <= largestArea * (FLT_EPSILON / 4))
            intercept = 0.0;
    }

    const auto singleSlope = toSingle(slope);
    const auto singleIntercept = toSingle(intercept);
    // The reason names the intercept only when the slope converted; when both fail, it names the
    // slope.
    if (!singleSlope || !singleIntercept)
        return refusal(FitRefusalCause::BeyondSinglePrecision, 0,
                       std::string("The fitted ") + (singleSlope ? "intercept" : "slope")
                           + " is out of the range a calibration value can hold.");

    CalibrationFit fit;
    fit.slope = *singleSlope;
    fit.intercept = *singleIntercept;
    fit.slopeText = shortestCalibrationText(fit.slope, decimalSeparator);
    fit.interceptText = shortestCalibrationText(fit.intercept, decimalSeparator);
    // The texts are what a user keeps; they must read back as these values.
    if (regionalFloat(fit.slopeText, decimalSeparator) != fit.slope
        || regionalFloat(fit.interceptText, decimalSeparator) != fit.intercept)
        return refusal(FitRefusalCause::BeyondSinglePrecision, 0,
                       "The fitted line is out of the range a calibration value can hold.");

    // The mean area is computed again because the earlier one exists only in the multi-reference
    // branch. With one reference, areaSpread stays 0.
    double meanArea = 0.0;
    for (const auto& reference : references)
        meanArea += reference.knownArea;
    meanArea /= count;
    double residualSquares = 0.0;
    double areaSpread = 0.0;
    // Residuals come from the areas as the measurement computes them, in single or double
    // precision depending on the count, not from the double-precision line.
    for (const auto& reference : references) {
        FittedReference fitted = fittedReference(fit, reference, decimalSeparator);
        residualSquares += fitted.residual * fitted.residual;
        const double deviation = reference.knownArea - meanArea;
        areaSpread += deviation * deviation;
        if (keepReferences)
            fit.references.push_back(std::move(fitted));
    }
    // rSquared stays empty for one reference, or when every known area is equal and areaSpread is
    // 0.
    if (references.size() > 1 && areaSpread > 0.0)
        fit.rSquared = 1.0 - residualSquares / areaSpread;
    return fit;
}

FittedReference fittedReference(const CalibrationFit& fit, const CalibrationReference& reference,
                                char decimalSeparator)
{
    FittedReference fitted;
    // Below 32768 pixels the area is computed in single precision, as a measurement would compute
    // it.
    fitted.fittedArea = calibratedArea(fit.slope, fit.intercept, reference.darkPixels);
    fitted.fittedAreaText = formatArea(fitted.fittedArea, decimalSeparator);
    fitted.residual = reference.knownArea - fitted.fittedArea.value;
    return fitted;
}

} // namespace measure
