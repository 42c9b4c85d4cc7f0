#include "status_line.h"

#include <QPainter>
#include <QStyleOption>

namespace main_window {

void StatusLine::paintEvent(QPaintEvent* event)
{
    const QString message = currentMessage();
    // In the designed place, one line: drawn as any status bar.
    if (message.isEmpty() || height() < 2 * fontMetrics().height()) {
        QStatusBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
    painter.setPen(palette().windowText().color());
    painter.drawText(rect().adjusted(2, 0, -2, 0), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextWordWrap, message);
}

} // namespace main_window
