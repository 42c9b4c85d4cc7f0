#pragma once

#include "measure/dark_rule.h"

#include <QObject>
#include <QPoint>
#include <QPointF>

#include <functional>
#include <optional>

class QComboBox;
class QImage;
class QLineEdit;
class QStatusBar;

namespace main_window {

class PictureSurface;

// The four marks' centres picked on the picture: while the Scale group
// asks for four marks, a plain left click on a dark spot of the picture
// adds that spot's centre to the Centres box (clockwise from the top-left
// mark; a fifth click starts again). Clicks the picture's own handling takes
// (Shift+drag, a region's handles, drawing a region) never reach it. The
// keyboard types the centres in the box instead.
class MarkPicking : public QObject {
    Q_OBJECT

public:
    // Watches `surface`'s parent, which receives the clicks the surface
    // leaves; `picking` says whether four marks are asked for now, `test`
    // the dark pixels' test (none: the limit is no number).
    MarkPicking(PictureSurface* surface, QLineEdit* centres, QStatusBar* statusLine, std::function<bool()> picking,
                std::function<std::optional<measure::DarkTest>()> test, QObject* parent);

    // The centre (pixel centres at i + 0.5) of the 8-connected dark pixels
    // holding `at`, or nothing when `at` is not dark or the spot has more
    // than `mostPixels` pixels (a leaf, not a mark).
    static std::optional<QPointF> darkSpotCentre(const QImage& picture, QPoint at, const measure::DarkTest& test,
                                                 qint64 mostPixels);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void say(const QString& message);

    PictureSurface* m_surface;
    QLineEdit* m_centres;
    QStatusBar* m_statusLine;
    std::function<bool()> m_picking;
    std::function<std::optional<measure::DarkTest>()> m_test;
};

} // namespace main_window
