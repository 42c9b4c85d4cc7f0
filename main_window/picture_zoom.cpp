// Zooming and wheel panning in the picture view. At a zoom of 1 the view is
// exactly the designed one; at any other, img takes the scaled picture's size
// plus its frame, and the scroll bars range over that as they do at 1.

#include "main_window.h"

#include "measuring_choice.h"

#include "main_window/view/scaled_drawing.h"
#include "main_window/view/zoom_steps.h"
#include "picture_surface.h"
#include "platform/number_locale.h"
#include "platform/settings.h"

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

// The settings' key for the zoom last chosen: "whole" for Whole picture
// (Ctrl+0), else the scale as a number with a dot.
const QString kZoomKey = QStringLiteral("window/zoom");
const QString kWholePicture = QStringLiteral("whole");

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
    rememberZoom(false);
}

void MainWindow::zoomOut()
{
    zoomAround(view::zoomedOut(zoom(), zoomRange()), viewCentre());
    rememberZoom(false);
}

void MainWindow::zoomToFit()
{
    // The whole picture fits, so both bars end at 0 and the anchor is moot.
    zoomAround(zoomRange().fit, QPointF(0, 0));
    rememberZoom(true);
}

void MainWindow::zoomToActualSize()
{
    zoomAround(1.0, viewCentre());
    rememberZoom(false);
}

void MainWindow::rememberZoom(bool wholePicture)
{
    if (!m_surface->hasPicture())
        return;
    // Stepped down to the whole picture is the whole picture for the next
    // one too, whatever its own fit.
    const double fit = zoomRange().fit;
    if (fit < 1.0 && zoom() == fit)
        wholePicture = true;
    m_services.settings.setValue(kZoomKey, wholePicture ? kWholePicture : QString::number(zoom(), 'g', 17));
}

void MainWindow::openAtRememberedZoom()
{
    const std::optional<QString> kept = m_services.settings.value(kZoomKey);
    if (!kept)
        return;
    const view::ZoomRange range = zoomRange();
    double scale = 1.0;
    if (kept->trimmed() == kWholePicture) {
        scale = range.fit;
    } else {
        // A scale outside the steps the window offers was not chosen in it:
        // the designed 100 % instead.
        bool ok = false;
        const double chosen = kept->trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(chosen) || chosen < view::kZoomSteps[0] || chosen > std::end(view::kZoomSteps)[-1])
            return;
        scale = std::clamp(chosen, range.fit, range.largest);
    }
    // From the picture's top-left, as a new picture opens at 100 %: the
    // point under the anchor is the picture's first pixel, inside img's frame.
    zoomAround(scale, QPointF(PictureSurface::kFrameWidth, PictureSurface::kFrameWidth));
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
    const double before = zoom();
    for (; m_zoomAngle >= kWheelNotch; m_zoomAngle -= kWheelNotch)
        zoomAround(view::zoomedIn(zoom(), zoomRange()), anchor);
    for (; m_zoomAngle <= -kWheelNotch; m_zoomAngle += kWheelNotch)
        zoomAround(view::zoomedOut(zoom(), zoomRange()), anchor);
    if (zoom() != before)
        rememberZoom(false);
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
