#include "window_placement.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace window_placement {

namespace {

int clampedStart(int wantedStart, int length, int areaStart, int areaLength)
{
    return std::clamp(wantedStart, areaStart, areaStart + std::max(0, areaLength - length));
}

// The window beside `main` on the side with more room, if that room takes
// the smallest width.
std::optional<QRect> sideBySide(const QRect& screen, const QRect& main, QSize wanted, QSize smallest, int gap)
{
    const int right = screen.right() - main.right() - gap;
    const int left = main.left() - screen.left() - gap;
    const int room = std::max(right, left);
    if (room < smallest.width())
        return std::nullopt;
    const int width = std::min(wanted.width(), room);
    const int height = std::max(std::min(wanted.height(), screen.height()), std::min(smallest.height(), screen.height()));
    const int x = right >= left ? main.right() + 1 + gap : main.left() - gap - width;
    return QRect(x, clampedStart(main.top(), height, screen.top(), screen.height()), width, height);
}

std::optional<QRect> overAndUnder(const QRect& screen, const QRect& main, QSize wanted, QSize smallest, int gap)
{
    const int below = screen.bottom() - main.bottom() - gap;
    const int above = main.top() - screen.top() - gap;
    const int room = std::max(below, above);
    if (room < smallest.height())
        return std::nullopt;
    const int height = std::min(wanted.height(), room);
    const int width = std::max(std::min(wanted.width(), screen.width()), std::min(smallest.width(), screen.width()));
    const int y = below >= above ? main.bottom() + 1 + gap : main.top() - gap - height;
    return QRect(clampedStart(main.left(), width, screen.left(), screen.width()), y, width, height);
}

} // namespace

Placement besideMainWindow(const QRect& screen, const QRect& main, const QRect& keepFree, QSize wanted,
                           QSize smallest, int gap)
{
    if (const auto place = sideBySide(screen, main, wanted, smallest, gap))
        return {*place, std::nullopt};
    // Below or above as it stands only at the height wanted: a strip lower
    // than that (a laptop's 768 rows under a centred main window) cuts off
    // what the window shows under its table, so beside the moved main
    // window comes first.
    const auto underAsItStands = overAndUnder(screen, main, wanted, smallest, gap);
    if (underAsItStands && underAsItStands->height() >= std::min(wanted.height(), screen.height()))
        return {*underAsItStands, std::nullopt};
    // The main window to the screen's left edge gives all the room on its
    // right; to its top, all the room below.
    const QRect atLeft(QPoint(screen.left(), main.top()), main.size());
    if (const auto place = sideBySide(screen, atLeft, wanted, smallest, gap))
        return {*place, atLeft.topLeft()};
    if (underAsItStands)
        return {*underAsItStands, std::nullopt};
    const QRect atTop(QPoint(main.left(), screen.top()), main.size());
    if (const auto place = overAndUnder(screen, atTop, wanted, smallest, gap))
        return {*place, atTop.topLeft()};
    // A screen too small for both: over the main window's left part, up to
    // its controls, the main window at the screen's right edge.
    const QRect atRight(QPoint(screen.right() + 1 - main.width(), main.top()), main.size());
    const QRect free = keepFree.translated(atRight.topLeft() - main.topLeft());
    const int width = std::min(wanted.width(), free.left() - gap - screen.left());
    const int height = std::min(wanted.height(), screen.height());
    if (width >= smallest.width())
        return {QRect(screen.left(), screen.top(), width, height), atRight.topLeft()};
    return {QRect(screen.topLeft(), QSize(std::min(wanted.width(), screen.width()), height)), std::nullopt};
}

void placeBeside(QWidget* window, QWidget* mainWindow, const QRect& keepFree)
{
    const QScreen* screen = mainWindow->screen();
    if (screen == nullptr)
        return;
    // A window not shown yet has no frame: it will have the main window's.
    const QMargins frame(mainWindow->geometry().left() - mainWindow->frameGeometry().left(),
                         mainWindow->geometry().top() - mainWindow->frameGeometry().top(),
                         mainWindow->frameGeometry().right() - mainWindow->geometry().right(),
                         mainWindow->frameGeometry().bottom() - mainWindow->geometry().bottom());
    const QSize frameExtra(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize smallest = window->minimumSizeHint().expandedTo(window->minimumSize()) + frameExtra;
    const QSize wanted = window->size().expandedTo(window->minimumSizeHint()) + frameExtra;
    const QRect mainFrame = mainWindow->frameGeometry();
    const Placement place = besideMainWindow(screen->availableGeometry(), mainFrame,
                                             keepFree.translated(mainWindow->mapToGlobal(QPoint(0, 0))), wanted,
                                             smallest);
    if (place.mainMovedTo)
        mainWindow->move(*place.mainMovedTo);
    window->resize(place.window.size() - frameExtra);
    window->move(place.window.topLeft());
}

} // namespace window_placement
