#pragma once

#include <QMenu>

namespace main_window {

// The picture view's context menu: the actions that work on the picture on
// show. It opens on a right click anywhere on the view (frame, inner area or
// picture) and from the keyboard (the Menu key or Shift+F10) while the view
// or the picture has the focus, so the designed window looks and behaves as
// before until it is asked for. Features add their actions to it; the menu
// is named for screen readers and every entry reads as its text.
class PictureMenu : public QMenu {
    Q_OBJECT

public:
    // Opens over any of `parts` (the view and what lies inside it).
    PictureMenu(std::initializer_list<QWidget*> parts, QWidget* parent);

    // Where the menu opens for the keyboard: the middle of the focused part.
    void popupFromKeyboard(QWidget* part);

protected:
    // The Menu key and Shift+F10 on a focused part. Not every window system
    // turns them into a context menu event (X11 does so for the Menu key
    // alone, at the pointer), so the menu takes them itself.
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace main_window
