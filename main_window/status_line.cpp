#include "status_line.h"

#include <QPainter>

namespace main_window {

void StatusLine::paintEvent(QPaintEvent*)
{
    const QString message = currentMessage();
    if (message.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(palette().windowText().color());
    const QRect room = rect().adjusted(2, 0, -2, 0);
    painter.drawText(room, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextWordWrap, message);
}

} // namespace main_window
