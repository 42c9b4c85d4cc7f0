#include "dark_scan.h"

namespace measure {

DarkCounts markDarkPixels(const PixelRows&, double, const ColumnProgress&) { return {}; } // placeholder

} // namespace measure
