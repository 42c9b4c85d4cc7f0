#pragma once

#include <QObject>
#include <QSet>

class QAbstractButton;
class QWidget;

namespace main_window {

// Draws a mark around a control while it has the keyboard focus, for the
// controls whose style draws none (a framed view, the picture, scroll bars):
// a line of the palette's highlight colour, two pixels wide, inside the
// part of the control that is visible. As on Windows, the mark is for
// keyboard users: it shows when the focus came by Tab, Shift+Tab or a
// shortcut, not from a click or the window placing it. Without the mark the
// control is drawn exactly as before.
class FocusMarks : public QObject {
    Q_OBJECT

public:
    explicit FocusMarks(QObject* owner) : QObject(owner) {}

    // `style` tells apart controls that lie inside one another (the picture
    // inside the view): a dashed mark inside a solid one.
    void mark(QWidget* control, Qt::PenStyle style = Qt::SolidLine);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSet<QObject*> m_fromKeyboard; // marked controls whose focus came from the keyboard
    QSet<QObject*> m_dashed;
};

// Enter and Return press `button` while it has the focus, as Space does,
// without making it a default button (which would change how it looks).
void pressOnEnter(QAbstractButton* button);

} // namespace main_window
