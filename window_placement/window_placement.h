#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QWidget;

namespace window_placement {

// Where a window opened from the main window goes, as frame rectangles in
// screen pixels, and where the main window goes when it has to move.
struct Placement {
    QRect window;
    std::optional<QPoint> mainMovedTo; // the main window's new frame top-left
};

// Places a window of at best `wanted` and at least `smallest` (frame sizes)
// on the `screen` area beside the main window's frame `main`, in this
// order: beside it (the side with more room, narrowed to that room); below
// or above it where that room takes the wanted height; beside it once the
// main window has moved to the screen's left edge; below or above it
// (lowered to that room); below it once the main window has moved to the
// screen's top. Only where the screen is too small for all of these
// does it cover part of the main window, and then never `keepFree` (its
// buttons, results and limit box) while that leaves the smallest width.
// `gap`: pixels between the two windows.
Placement besideMainWindow(const QRect& screen, const QRect& main, const QRect& keepFree, QSize wanted,
                           QSize smallest, int gap = 8);

// Places `window` (a top-level window, shown or not) by besideMainWindow
// on the screen of `mainWindow`, with `keepFree` in `mainWindow`'s own
// coordinates, moving the main window when the placement says so. The
// window keeps its size where it fits and is never made smaller than its
// minimum size hint.
void placeBeside(QWidget* window, QWidget* mainWindow, const QRect& keepFree);

} // namespace window_placement
