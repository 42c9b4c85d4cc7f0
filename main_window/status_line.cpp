#include "status_line.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyleOption>
#include <QTextLayout>

#include <algorithm>

namespace main_window {

QString fittedText(const QString& text, const QFont& font, int width, int room)
{
    QTextLayout layout(text, font);
    QTextOption wrapping;
    wrapping.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(wrapping);
    layout.beginLayout();
    int lines = 0;
    int lastStart = -1; // where the last line there is room for starts, once the text needs more
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (++lines == room)
            lastStart = line.textStart();
        if (lines > room)
            break;
    }
    layout.endLayout();
    if (lines <= room)
        return text;
    // A few pixels to spare, so the shortened last line never wraps again.
    QString rest = text.mid(lastStart);
    rest.replace(u'\n', u' ');
    return text.left(lastStart) + QFontMetrics(font).elidedText(rest.simplified(), Qt::ElideRight, width - 4);
}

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
    // As many whole lines as the place holds; the whole message is the
    // line's tooltip and accessible name.
    const QRect area = rect().adjusted(2, 0, -2, 0);
    const QString shown = fittedText(message, font(), area.width(), std::max(1, area.height() / fontMetrics().lineSpacing()));
    painter.drawText(area, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextWordWrap, shown);
}

} // namespace main_window
