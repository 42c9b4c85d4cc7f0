/*
 * Filters every key release in the application, keeps those sent to widgets of one window, and
 * reports each key once by signal while still letting it through.
 */
#include "key_preview.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace main_window {

KeyPreview::KeyPreview(QWidget* window) : QObject(window), m_window(window)
{
    qApp->installEventFilter(this);
}

bool KeyPreview::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyRelease || !watched->isWidgetType())
        return false;
    auto* receiver = static_cast<QWidget*>(watched);
    if (receiver->window() != m_window)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // The same event object with the same timestamp reaching an ancestor of the last receiver is
    // an ignored key travelling upward, which was already reported.
    const bool repeatDelivery = event == m_lastEvent && key->timestamp() == m_lastTimestamp && m_lastReceiver
                                && receiver != m_lastReceiver && receiver->isAncestorOf(m_lastReceiver);
    if (repeatDelivery)
        return false;
    m_lastEvent = event;
    m_lastTimestamp = key->timestamp();
    m_lastReceiver = receiver;
    emit keyReleased(key->key(), key->modifiers(), key->isAutoRepeat());
    return false; // the focused control still gets the key
}

} // namespace main_window
