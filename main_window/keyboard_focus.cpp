#include "keyboard_focus.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

namespace main_window {

namespace {

// Enter and Return on the focused button it watches, which owns it.
class EnterPresses : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || modifiers != Qt::NoModifier)
            return false;
        auto* button = static_cast<QAbstractButton*>(watched);
        if (key->isAutoRepeat() || !button->isEnabled())
            return true;
        button->click();
        return true;
    }
};

} // namespace

void FocusMarks::mark(QWidget* control, Qt::PenStyle style)
{
    if (style != Qt::SolidLine)
        m_dashed.insert(control);
    control->installEventFilter(this);
}

bool FocusMarks::eventFilter(QObject* watched, QEvent* event)
{
    auto* control = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::FocusIn: {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
            m_fromKeyboard.insert(control);
        else if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            m_fromKeyboard.remove(control);
        control->update();
        return false;
    }
    case QEvent::FocusOut: {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Back from another window or a menu, the mark comes back with the focus.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            m_fromKeyboard.remove(control);
        control->update();
        return false;
    }
    case QEvent::Paint: {
        if (!control->hasFocus() || !m_fromKeyboard.contains(control))
            return false;
        // The control paints itself first, as it always does; the mark goes
        // on top. QObject::event is public, so this reaches the control's
        // own paintEvent without passing the filters again.
        static_cast<QObject*>(control)->event(event);
        QRect place = control->visibleRegion().boundingRect();
        if (place.isEmpty())
            place = control->rect();
        QPainter painter(control);
        painter.setClipRegion(static_cast<QPaintEvent*>(event)->region());
        QPen pen(control->palette().color(QPalette::Active, QPalette::Highlight), 2);
        pen.setJoinStyle(Qt::MiterJoin);
        if (m_dashed.contains(control))
            pen.setStyle(Qt::DashLine);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen of 2 centred on a line 1 in from the edge covers the edge's
        // two outer pixels.
        painter.drawRect(QRectF(place).adjusted(1, 1, -1, -1));
        return true;
    }
    default:
        return false;
    }
}

void pressOnEnter(QAbstractButton* button)
{
    button->installEventFilter(new EnterPresses(button));
}

} // namespace main_window
