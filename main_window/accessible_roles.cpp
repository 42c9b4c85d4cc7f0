/*
 * Registers, at most once per program, an accessibility factory that gives a MainWindow, a
 * PictureSurface and the frame named "pic" whose parent is a MainWindow their own interface with a
 * fixed role. For any other object it returns nullptr, which leaves that object to Qt's usual
 * interfaces.
 */
#include "accessible_roles.h"

#include "main_window.h"
#include "picture_surface.h"

#include <QAccessibleWidget>

namespace main_window {

namespace {

QAccessibleInterface* roleFactory(const QString& /*className*/, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr)
        return nullptr;
    if (qobject_cast<MainWindow*>(widget) != nullptr)
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (qobject_cast<PictureSurface*>(widget) != nullptr)
        return new QAccessibleWidget(widget, QAccessible::Graphic);
    // The view is a plain frame; only its name and place tell it apart.
    if (widget->objectName() == QLatin1String("pic") && qobject_cast<MainWindow*>(widget->parentWidget()) != nullptr)
        return new QAccessibleWidget(widget, QAccessible::Pane);
    return nullptr;
}

} // namespace

void installAccessibleRoles()
{
    // A function-local static runs its initialiser only once, even when calls come at the same
    // time.
    static const bool installed = [] {
        QAccessible::installFactory(roleFactory);
        return true;
    }();
    (void)installed;
}

} // namespace main_window
