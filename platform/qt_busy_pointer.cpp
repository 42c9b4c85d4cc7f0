/*
 * Switches the application-wide cursor to the wait cursor and back, one override level per call.
 */
#include "qt_busy_pointer.h"

#include <QCursor>
#include <QGuiApplication>

namespace platform {

void QtBusyPointer::showBusy()
{
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void QtBusyPointer::showNormal()
{
    QGuiApplication::restoreOverrideCursor();
}

} // namespace platform
