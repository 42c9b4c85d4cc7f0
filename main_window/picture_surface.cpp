#include "picture_surface.h"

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
    resize(m_picture.width() + 2 * kFrameWidth, m_picture.height() + 2 * kFrameWidth);
    update();
}

measure::PixelRows PictureSurface::pixelRows()
{
    return pixelRowsOf(m_picture);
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
    painter.drawImage(target, m_picture, target.translated(-inside.topLeft()));
}

} // namespace main_window
