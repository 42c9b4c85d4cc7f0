#pragma once

#include "found_objects.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

namespace objects_window {

// An object's area, slope x pixels (the intercept corrects a picture's total
// once, never each object), computed and shown as the core shows areas:
// two decimals with `decimalSeparator`.
std::string objectAreaText(float slope, std::uint64_t pixels, char decimalSeparator);

// The objects of one picture in the batch program's objects CSV, byte for
// byte: its header line, then one line per kept object numbered 1.. in
// order, RFC 4180 with CRLF line ends, "." as decimal point.
QByteArray objectsCsv(const QString& file, const FoundObjects& found, const std::vector<std::uint32_t>& kept,
                      float slope);

} // namespace objects_window
