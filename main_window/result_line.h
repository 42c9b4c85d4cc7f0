#pragma once

#include <QString>

namespace main_window {

// A calibration text for the "Copy results" line: without the blanks
// around it, its decimal sign ("." or ",") made `separator`.
QString lineNumber(const QString& text, char separator);
// The limit a calculation read from the limit box's text (its leading
// number), in the shortest form that reads back as the same number, with
// `separator` as decimal sign.
QString lineLimit(const QString& text, char separator);

} // namespace main_window
