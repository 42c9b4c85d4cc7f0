#include "zoom_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace main_window {

ZoomKeys::ZoomKeys(QWidget* window) : QObject(window), m_window(window)
{
    qApp->installEventFilter(this);
}

std::optional<ZoomKey> ZoomKeys::zoomKeyOf(const QKeyEvent& key)
{
    // Shift is allowed: Plus needs it on many layouts, the digits on some.
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (modifiers != Qt::ControlModifier)
        return std::nullopt;
    switch (key.key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal: // Plus without its Shift
        return ZoomKey::In;
    case Qt::Key_Minus:
        return ZoomKey::Out;
    case Qt::Key_0:
        return ZoomKey::Fit;
    case Qt::Key_1:
        return ZoomKey::ActualSize;
    default:
        return std::nullopt;
    }
}

bool ZoomKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()
        || static_cast<QWidget*>(watched)->window() != m_window)
        return false;
    const std::optional<ZoomKey> key = zoomKeyOf(*static_cast<QKeyEvent*>(event));
    if (!key)
        return false;
    emit pressed(*key);
    return true; // the focused control never sees it
}

} // namespace main_window
