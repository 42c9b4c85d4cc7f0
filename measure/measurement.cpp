/*
 * Turns typed texts into one measurement. parseCalibration reads the slope and intercept texts
 * into a Calibration. measureDarkArea then takes that Calibration and a limit text, derives the
 * dark test, and scans the surface if one is given. It converts the pixel counts into calibrated
 * areas and formats their display texts with the caller's decimal separator.
 */
#include "measurement.h"

#include "calibration_text.h"
#include "limit_text.h"

#include <cmath>

namespace measure {

std::variant<Calibration, CalibrationTextError>
parseCalibration(std::string_view slopeText, std::string_view interceptText, char decimalSeparator)
{
    const auto slope = regionalFloat(slopeText, decimalSeparator);
    // The slope is read and checked before the intercept, so when both texts fail only the slope
    // is reported.
    if (!slope)
        return CalibrationTextError{CalibrationField::Slope, std::string(slopeText),
                                    isOutOfSingleRange(slopeText, decimalSeparator)};
    const auto intercept = regionalFloat(interceptText, decimalSeparator);
    if (!intercept)
        return CalibrationTextError{CalibrationField::Intercept, std::string(interceptText),
                                    isOutOfSingleRange(interceptText, decimalSeparator)};
    return Calibration{*slope, *intercept};
}

MeasurementResult measureDarkArea(const PixelRows* surface, const Calibration& calibration,
                                  std::string_view limitText, char decimalSeparator,
                                  const ColumnProgress& progress)
{
    // Without a rule, the packed rule applies.
    return measureDarkArea(surface, calibration, limitText, DarkRule::Packed, decimalSeparator, progress);
}

MeasurementResult measureDarkArea(const PixelRows* surface, const Calibration& calibration,
                                  std::string_view limitText, DarkRule rule, char decimalSeparator,
                                  const ColumnProgress& progress)
{
    MeasurementResult result;
    const double limit = leadingNumber(limitText);
    // limitColor comes from leadingNumber alone, apart from the rule-specific test built on the
    // next line.
    result.limitColor = limitColorFor(limit);
    // A colour index's text that is not a limit in its range marks nothing;
    // the routes refuse such a text before they measure.
    result.test = limitTestFor(rule, limitText).value_or(darkTestFor(rule, std::nan("")));
    if (surface != nullptr)
        result.counts = markDarkPixels(*surface, result.test, progress);

    // The picture area counts every pixel the scan classified, dark plus light.
    const std::uint64_t scanned = result.counts.dark + result.counts.light;
    result.pictureArea = calibratedArea(calibration.slope, calibration.intercept, scanned);
    result.darkArea = calibratedArea(calibration.slope, calibration.intercept, result.counts.dark);
    result.pictureAreaText = formatArea(result.pictureArea, decimalSeparator);
    result.darkAreaText = formatArea(result.darkArea, decimalSeparator);
    // The pixel count text comes straight from the count, not from the calibrated area.
    result.darkPixelsText = formatCount(result.counts.dark);
    return result;
}

} // namespace measure
