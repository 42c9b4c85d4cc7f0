#include "measurement.h"

namespace measure {

std::variant<Calibration, CalibrationTextError> parseCalibration(std::string_view, std::string_view, char)
{
    return Calibration{}; // placeholder
}

MeasurementResult measureDarkArea(const PixelRows*, const Calibration&, std::string_view, char,
                                  const ColumnProgress&)
{
    return {}; // placeholder
}

} // namespace measure
