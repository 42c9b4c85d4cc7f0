#include "classic_font.h"

namespace main_window {

QFont classicFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    // 7.5 pt is 10 pixels at 96 DPI. Liberation Sans runs a little wider
    // than the old bitmap font, and at 11 pixels "mm2 =" no longer fits the
    // calibration panel's label.
    font.setPointSizeF(7.5);
    return font;
}

QFont classicBoldFont()
{
    QFont font = classicFont();
    font.setBold(true);
    return font;
}

} // namespace main_window
