#pragma once

#include <QStatusBar>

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

} // namespace main_window
