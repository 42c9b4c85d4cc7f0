#include "calibration_text.h"

namespace measure {

std::optional<float> regionalFloat(std::string_view, char) { return std::nullopt; } // placeholder

} // namespace measure
