#include "picture_surface.h"

#include "main_window/view/scaled_drawing.h"
#include "qimage_pixel_rows.h"

#include <QPaintEvent>
#include <QPainter>

namespace main_window {

PictureSurface::PictureSurface(QWidget* parent) : QFrame(parent)
{
    // The classic sunken picture-box border: 2 pixels each side.
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setLineWidth(kFrameWidth);
    setAutoFillBackground(true);
}

void PictureSurface::setPicture(QImage picture)
{
    if (picture.format() != QImage::Format_RGB32)
        picture.convertTo(QImage::Format_RGB32);
    m_picture = std::move(picture);
    // The previous picture's reductions go at once: they may be large.
    m_reduced.clear();
    m_reducedCurrent = false;
    const bool rescaled = m_scale != 1.0;
    m_scale = 1.0;
    resize(m_picture.width() + 2 * kFrameWidth, m_picture.height() + 2 * kFrameWidth);
    update();
    if (rescaled)
        emit scaleChanged(m_scale);
}

measure::PixelRows PictureSurface::pixelRows()
{
    return pixelRowsOf(m_picture);
}

void PictureSurface::pictureChanged()
{
    m_reducedCurrent = false;
    update();
}

void PictureSurface::setScale(double scale)
{
    if (!hasPicture() || !(scale > 0) || scale == m_scale)
        return;
    m_scale = scale;
    resize(scaledSize() + QSize(2 * kFrameWidth, 2 * kFrameWidth));
    update();
    emit scaleChanged(m_scale);
}

QSize PictureSurface::scaledSize() const
{
    if (m_scale == 1.0)
        return m_picture.size();
    return {view::scaledLength(m_picture.width(), m_scale), view::scaledLength(m_picture.height(), m_scale)};
}

void PictureSurface::prepareReducedViews()
{
    if (m_reducedCurrent || !hasPicture())
        return;
    m_reduced.build(pixelView());
    m_reducedCurrent = true;
}

view::PixelView PictureSurface::pixelView() const
{
    return {reinterpret_cast<const std::uint32_t*>(m_picture.constBits()),
            static_cast<std::ptrdiff_t>(m_picture.bytesPerLine() / 4), m_picture.width(), m_picture.height()};
}

void PictureSurface::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (m_picture.isNull())
        return;
    // Only the exposed part: a large picture is mostly outside the view.
    const QRect inside = contentsRect();
    const QRect target = inside.intersected(event->rect());
    if (target.isEmpty())
        return;
    QPainter painter(this);
    if (m_scale == 1.0) {
        painter.drawImage(target, m_picture, target.translated(-inside.topLeft()));
        return;
    }
    if (view::reducedLevelFor(m_scale) > 0)
        prepareReducedViews();
    if (m_drawn.width() < target.width() || m_drawn.height() < target.height())
        m_drawn = QImage(target.size().expandedTo(m_drawn.size()), QImage::Format_RGB32);
    const QRect scaled = target.translated(-inside.topLeft());
    view::drawScaled(pixelView(), m_reduced, m_scale, scaled.left(), scaled.top(), scaled.width(),
                     scaled.height(), reinterpret_cast<std::uint32_t*>(m_drawn.bits()),
                     m_drawn.bytesPerLine() / 4);
    painter.drawImage(target.topLeft(), m_drawn, QRect(QPoint(0, 0), target.size()));
}

} // namespace main_window
