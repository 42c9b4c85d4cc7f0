#include "calibrated_area.h"

namespace measure {

CalibratedArea calibratedArea(float, float, std::uint64_t) { return {}; } // placeholder
std::string formatArea(const CalibratedArea&, char) { return {}; }
std::string formatCount(std::uint64_t count) { return std::to_string(count); }

} // namespace measure
