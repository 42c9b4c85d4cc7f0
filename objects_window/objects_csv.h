#pragma once

#include "found_objects.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

namespace objects_window {

// An object's area by `scale` (the intercept corrects a picture's total
// once, never each object), computed and shown as the core shows areas:
// two decimals with `decimalSeparator`.
std::string objectAreaText(const AreaScale& scale, std::uint64_t pixels, char decimalSeparator);

// The objects of one picture in the batch program's objects CSV, byte for
// byte: its header line, then one line per kept object numbered by
// `numbering`, RFC 4180 with CRLF line ends, "." as decimal point.
QByteArray objectsCsv(const QString& file, const FoundObjects& found, const std::vector<std::uint32_t>& kept,
                      const AreaScale& scale, const ObjectNumbering& numbering = {});

} // namespace objects_window
