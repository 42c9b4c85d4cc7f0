#pragma once

#include <QStatusBar>
#include <QString>

class QFont;

namespace main_window {

// The status line under the view: a status bar whose message wraps onto a
// second line when its place is two lines high (a long message is given
// the room right of the calibration hint, two lines of it, rather than cut
// off or laid over the hint). Empty at rest.
class StatusLine final : public QStatusBar {
public:
    using QStatusBar::QStatusBar;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// `text` as it shows wrapped at words into lines `width` pixels wide in
// `font` where at most `room` lines fit: itself when it takes no more, else
// its first lines as they wrap and the rest of it on the last, cut short
// with an ellipsis, so no line is cut in half by its place's edge.
QString fittedText(const QString& text, const QFont& font, int width, int room);

} // namespace main_window
