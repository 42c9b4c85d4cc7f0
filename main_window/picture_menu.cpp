#include "picture_menu.h"

#include <QKeyEvent>
#include <QWidget>

namespace main_window {

PictureMenu::PictureMenu(std::initializer_list<QWidget*> parts, QWidget* parent) : QMenu(parent)
{
    setObjectName(QStringLiteral("picmenu"));
    setTitle(QStringLiteral("Picture"));
    setAccessibleName(QStringLiteral("Picture"));
    for (QWidget* part : parts) {
        // A custom context menu: the event arrives for a right click and for
        // the Menu key or Shift+F10 alike, with the place to open it.
        part->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(part, &QWidget::customContextMenuRequested, this, [this, part](const QPoint& at) {
            // The window system's own request after a Menu key already taken.
            if (!isVisible())
                popup(part->mapToGlobal(at));
        });
        part->installEventFilter(this);
    }
}

bool PictureMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool menuKey = key->key() == Qt::Key_Menu && key->modifiers() == Qt::NoModifier;
        const bool shiftF10 = key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier;
        if (menuKey || shiftF10) {
            popupFromKeyboard(static_cast<QWidget*>(watched));
            return true;
        }
    }
    return QMenu::eventFilter(watched, event);
}

void PictureMenu::popupFromKeyboard(QWidget* part)
{
    popup(part->mapToGlobal(part->rect().center()));
}

} // namespace main_window
