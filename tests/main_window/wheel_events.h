#pragma once

// A wheel turn delivered as the window system would: to the innermost widget
// under the pointer, which passes it on to its parents if it has no use for it.

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>

// `at` is a point in `area`'s coordinates; `angle` in eighths of a degree
// (120 a notch), `pixels` as a touchpad reports them (null for a wheel).
inline void turnWheel(QWidget* area, QPoint at, QPoint angle, QPoint pixels = {},
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* window = area->window();
    const QPoint inWindow = area->mapTo(window, at);
    QWidget* target = window->childAt(inWindow);
    if (target == nullptr)
        target = window;
    const QPointF local = target->mapFrom(window, QPointF(inWindow));
    QWheelEvent event(local, area->mapToGlobal(QPointF(at)), pixels, angle, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}
