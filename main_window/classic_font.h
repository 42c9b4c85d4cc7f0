#pragma once

#include <QFont>

namespace main_window {

// The window's controls are sized for an 8-point sans serif system font;
// the larger default fonts of Linux desktops cut their texts off. This is a
// stand-in of about that size (Liberation Sans, Arial's widths), small
// enough that every text fits its control.
QFont classicFont();

// The same, bold: the three result labels.
QFont classicBoldFont();

} // namespace main_window
