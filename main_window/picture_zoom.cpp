// Zooming and wheel panning in the picture view. At a zoom of 1 the view is
// exactly the designed one; at any other, img takes the scaled picture's size
// plus its frame, and the scroll bars range over that as they do at 1.

#include "main_window.h"

#include "measuring_choice.h"

#include "main_window/view/scaled_drawing.h"
#include "main_window/view/zoom_steps.h"
#include "picture_surface.h"
#include "platform/number_locale.h"

#include <QApplication>
#include <QFrame>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace main_window {

namespace {

// One notch of an ordinary wheel, in eighths of a degree.
constexpr int kWheelNotch = 120;

// "25 %", "6.25 %", "66.7 %": three digits at most, the user's decimal sign.
QString zoomPercentText(double scale, char decimalSeparator)
{
    QString text = QString::number(scale * 100, 'g', 3);
    text.replace(QLatin1Char('.'), QLatin1Char(decimalSeparator));
    return text + QStringLiteral(" %");
}

} // namespace

double MainWindow::zoom() const
{
    return m_surface->scale();
}

void MainWindow::zoomIn()
{
    zoomAround(view::zoomedIn(zoom(), zoomRange()), viewCentre());
}

void MainWindow::zoomOut()
{
    zoomAround(view::zoomedOut(zoom(), zoomRange()), viewCentre());
}

void MainWindow::zoomToFit()
{
    // The whole picture fits, so both bars end at 0 and the anchor is moot.
    zoomAround(zoomRange().fit, QPointF(0, 0));
}

void MainWindow::zoomToActualSize()
{
    zoomAround(1.0, viewCentre());
}

view::ZoomRange MainWindow::zoomRange() const
{
    // Room for the picture inside both frames: the bars stay disabled while
    // img fits the view's inner area.
    const int frames = 2 * PictureSurface::kFrameWidth;
    const QSize picture = m_surface->picture().size();
    return view::zoomRange(picture.width(), picture.height(), m_viewInside->width() - frames,
                           m_viewInside->height() - frames, QWIDGETSIZE_MAX - frames);
}

QPointF MainWindow::viewCentre() const
{
    return QPointF(m_viewInside->width(), m_viewInside->height()) / 2;
}

void MainWindow::zoomAround(double scale, QPointF anchor)
{
    if (!m_surface->hasPicture() || scale == zoom())
        return;
    // The picture's point under the anchor (in the view's inner area), in
    // picture pixels; afterwards it lies under the anchor again, as far as
    // the scroll ranges allow.
    const QPointF frame(PictureSurface::kFrameWidth, PictureSurface::kFrameWidth);
    const QPointF spot = (anchor - QPointF(m_surface->pos()) - frame) / zoom();
    if (view::reducedLevelFor(scale) > 0)
        m_surface->prepareReducedViews();
    m_surface->setScale(scale);
    setScrollRange(m_vertical, m_surface->height(), m_viewInside->height());
    setScrollRange(m_horizontal, m_surface->width(), m_viewInside->width());
    const QPointF offset = spot * scale + frame - anchor;
    // The bars keep a value within their range, and a disabled one at 0.
    m_horizontal->setValue(int(std::lround(offset.x())));
    m_vertical->setValue(int(std::lround(offset.y())));
    showPicturePlacedAt(-m_horizontal->value(), -m_vertical->value());
}

void MainWindow::showZoom(double scale)
{
    const char separator = m_services.numbers.decimalSeparator();
    // The designed caption at the picture's own size; the zoom only while
    // it is something else.
    QString caption = m_loadedFile.isEmpty() ? QStringLiteral("Skotula") : QStringLiteral("Skotula - ") + m_loadedFile;
    if (scale != 1.0)
        caption += QStringLiteral(" (") + zoomPercentText(scale, separator) + QLatin1Char(')');
    if (m_choice && !m_loadedFile.isEmpty())
        caption += m_choice->captionNote();
    setWindowTitle(caption);
    m_view->setAccessibleDescription(QStringLiteral("Zoom ") + zoomPercentText(scale, separator));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (eventFilterForResults(watched, event))
        return true;
    if (event->type() != QEvent::Wheel
        || (watched != m_view && watched != m_viewInside && watched != m_surface))
        return QWidget::eventFilter(watched, event);
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (wheel->modifiers() & Qt::ControlModifier) {
        // Through the window, an ancestor of both (img lies inside the area).
        QPointF anchor = m_viewInside->mapFrom(this, static_cast<QWidget*>(watched)->mapTo(this, wheel->position()));
        // Over the view's own frame: the nearest point inside.
        anchor.setX(std::clamp(anchor.x(), 0.0, double(m_viewInside->width())));
        anchor.setY(std::clamp(anchor.y(), 0.0, double(m_viewInside->height())));
        zoomByWheel(*wheel, anchor);
    } else {
        panByWheel(*wheel);
    }
    wheel->accept();
    return true;
}

void MainWindow::zoomByWheel(const QWheelEvent& wheel, QPointF anchor)
{
    const QPoint angle = wheel.angleDelta();
    const int turn = angle.y() != 0 ? angle.y() : angle.x();
    // A turn the other way forgets what was left of the last one.
    if ((turn > 0) != (m_zoomAngle > 0))
        m_zoomAngle = 0;
    m_zoomAngle += turn;
    for (; m_zoomAngle >= kWheelNotch; m_zoomAngle -= kWheelNotch)
        zoomAround(view::zoomedIn(zoom(), zoomRange()), anchor);
    for (; m_zoomAngle <= -kWheelNotch; m_zoomAngle += kWheelNotch)
        zoomAround(view::zoomedOut(zoom(), zoomRange()), anchor);
}

void MainWindow::panByWheel(const QWheelEvent& wheel)
{
    QPointF move;
    if (!wheel.pixelDelta().isNull()) {
        // A touchpad that reports pixels: the picture follows the fingers.
        move = wheel.pixelDelta();
    } else {
        // As a scroll bar takes a notch: the desktop's lines, each a small
        // change.
        const double perNotch = QApplication::wheelScrollLines() * m_vertical->singleStep();
        m_panRemainder += QPointF(wheel.angleDelta()) * perNotch / kWheelNotch;
        move = QPointF(std::trunc(m_panRemainder.x()), std::trunc(m_panRemainder.y()));
        m_panRemainder -= move;
    }
    // Shift turns an up-and-down wheel sideways.
    if ((wheel.modifiers() & Qt::ShiftModifier) && move.x() == 0)
        move = QPointF(move.y(), 0);
    // Turning the wheel towards oneself (negative) shows what lies further
    // down or right; the bars keep within their range as when dragged.
    for (const auto& [bar, by] : {std::pair{m_horizontal, move.x()}, std::pair{m_vertical, move.y()}})
        if (by != 0 && bar->isEnabled())
            bar->setValue(int(std::clamp(double(bar->value()) - by, double(bar->minimum()), double(bar->maximum()))));
}

} // namespace main_window
