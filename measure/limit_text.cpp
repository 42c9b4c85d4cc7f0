#include "limit_text.h"

namespace measure {

double leadingNumber(std::string_view) { return 0.0; } // TODO: placeholder until the core lands

double limitColorFor(double limit) { return (limit + 256.0 * limit) + 65536.0 * limit; }

} // namespace measure
