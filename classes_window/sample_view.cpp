/*
 * Shows a picture scaled to fit the widget without changing its shape, and turns mouse drags and
 * key presses into calls that paint picture pixels. pictureRect gives the area the picture fills;
 * widgetPointOf and pixelAt convert between widget points and picture pixels through that same
 * scale. A press starts a stroke, each move on the picture adds a pixel, and the release calls the
 * end-of-stroke callback. Space or Enter paints the cross's pixel as a stroke of its own. Until
 * setPainter has given callbacks, input only moves the cross.
 */
#include "sample_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace classes_window {

SampleView::SampleView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("viewSamples"));
    // Strong focus lets the view take focus by Tab or click; only then do the arrow keys and Space
    // reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(240, 180);
    setAccessibleName(QStringLiteral("Picture for samples"));
    setAccessibleDescription(QStringLiteral("Paint samples of the chosen class: drag with the mouse, or move the cross "
                                            "with the arrow keys (Shift for ten pixels) and press Space"));
}

void SampleView::setShown(const QImage& shown)
{
    m_shown = shown;
    update();
}

void SampleView::setPainter(std::function<void(QPoint)> paint, std::function<void()> endStroke)
{
    m_paint = std::move(paint);
    m_endStroke = std::move(endStroke);
}

void SampleView::setCross(QPoint pixel)
{
    if (m_shown.isNull())
        return;
    // Clamping keeps the cross on the picture: at x 3, Shift+Left asks for -7 and the cross stops
    // at 0.
    m_cross = {std::clamp(pixel.x(), 0, m_shown.width() - 1), std::clamp(pixel.y(), 0, m_shown.height() - 1)};
    update();
}

QRectF SampleView::pictureRect() const
{
    if (m_shown.isNull())
        return {};
    // The smaller ratio fits the whole picture: a 1000×500 picture in a 480×360 widget scales by
    // min(0.48, 0.72), drawing 480×240 with 60 pixels free above and below.
    const double scale = std::min(double(width()) / m_shown.width(), double(height()) / m_shown.height());
    const double w = m_shown.width() * scale, h = m_shown.height() * scale;
    return {(width() - w) / 2.0, (height() - h) / 2.0, w, h};
}

QPoint SampleView::widgetPointOf(QPoint pixel) const
{
    const QRectF r = pictureRect();
    if (r.isEmpty())
        return {};
    const double scale = r.width() / m_shown.width();
    // Adding 0.5 aims at the pixel's centre, so pixelAt of the result floors back to the same
    // pixel.
    return QPointF(r.left() + (pixel.x() + 0.5) * scale, r.top() + (pixel.y() + 0.5) * scale).toPoint();
}

QPoint SampleView::pixelAt(QPoint widgetPoint) const
{
    const QRectF r = pictureRect();
    if (r.isEmpty())
        return {-1, -1};
    const double scale = r.width() / m_shown.width();
    // Flooring rather than truncating keeps points left of or above the picture negative (-0.3 of
    // a pixel gives -1, not 0), so the callers' bounds checks reject them.
    return {int(std::floor((widgetPoint.x() - r.left()) / scale)), int(std::floor((widgetPoint.y() - r.top()) / scale))};
}

void SampleView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    if (m_shown.isNull())
        return;
    const QRectF r = pictureRect();
    painter.drawImage(r, m_shown);
    // The cross and the focus frame appear only with focus, since only then do keys move or paint.
    if (hasFocus()) {
        // The cross the keyboard paints at, in black and white to show on any colour.
        const QPoint at = widgetPointOf(m_cross);
        // A wide white line under a thin black one.
        for (const auto& [colour, width] : {std::pair{Qt::white, 3}, std::pair{Qt::black, 1}}) {
            painter.setPen(QPen(colour, width));
            painter.drawLine(at.x() - 8, at.y(), at.x() + 8, at.y());
            painter.drawLine(at.x(), at.y() - 8, at.x(), at.y() + 8);
        }
        painter.setPen(QPen(palette().highlight(), 2));
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

void SampleView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pixel = pixelAt(event->position().toPoint());
    // A press in the margin around the picture starts no stroke.
    if (pixel.x() < 0 || pixel.y() < 0 || pixel.x() >= m_shown.width() || pixel.y() >= m_shown.height())
        return;
    m_dragging = true;
    m_cross = pixel;
    if (m_paint)
        m_paint(pixel);
}

void SampleView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    const QPoint pixel = pixelAt(event->position().toPoint());
    // Positions off the picture are skipped but the stroke goes on, painting again once the drag
    // comes back.
    if (pixel.x() < 0 || pixel.y() < 0 || pixel.x() >= m_shown.width() || pixel.y() >= m_shown.height())
        return;
    m_cross = pixel;
    if (m_paint)
        m_paint(pixel);
}

void SampleView::mouseReleaseEvent(QMouseEvent*)
{
    // Only a stroke that began on the picture is ended, so a release after a press in the margin
    // calls nothing.
    if (m_dragging && m_endStroke)
        m_endStroke();
    m_dragging = false;
}

void SampleView::keyPressEvent(QKeyEvent* event)
{
    const int step = event->modifiers() & Qt::ShiftModifier ? 10 : 1;
    switch (event->key()) {
    case Qt::Key_Left: setCross(m_cross - QPoint(step, 0)); return;
    case Qt::Key_Right: setCross(m_cross + QPoint(step, 0)); return;
    case Qt::Key_Up: setCross(m_cross - QPoint(0, step)); return;
    case Qt::Key_Down: setCross(m_cross + QPoint(0, step)); return;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_paint && !m_shown.isNull()) {
            m_paint(m_cross);
            if (m_endStroke)
                m_endStroke();
        }
        return;
    // Unhandled keys go to the base class, which passes them on to the parent, so a shortcut such
    // as Ctrl+Z reaches the dialog.
    default: QWidget::keyPressEvent(event);
    }
}

} // namespace classes_window
