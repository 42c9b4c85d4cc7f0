#pragma once

#include <QLatin1StringView>

namespace report {

// The page's own style sheet and script, written into every report: no
// framework, no font or file from elsewhere.
extern const QLatin1StringView kPageStyle;
extern const QLatin1StringView kPageScript;

} // namespace report
