/*
 * The widget shows a held RGB32 picture inside a sunken frame at any scale, with optional
 * overlays: a dark-pixel preview, a labelled reference box, a fitted outline and a region with
 * corner handles. Each setter stores its value, returns early when nothing changed and otherwise
 * asks for a repaint. paintEvent draws only the exposed part, in the order picture, preview,
 * reference, fitted outline, region, so each later one lies on top. Scaled drawing reads reduced
 * views, which setPicture and pictureChanged mark stale and prepareReducedViews rebuilds lazily.
 */
#include "picture_surface.h"

#include "main_window/view/scaled_drawing.h"
#include "objects_window/pixel_flags.h"
#include "qimage_pixel_rows.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace main_window {

PictureSurface::PictureSurface(QWidget* parent) : QFrame(parent)
{
    // The classic sunken picture-box border: 2 pixels each side.
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setLineWidth(kFrameWidth);
    // Paints the palette background inside the frame, which is what shows while no picture is
    // held.
    setAutoFillBackground(true);
}

void PictureSurface::setPicture(QImage picture)
{
    // RGB32 makes every pixel one 32-bit word, which pixelView and drawPreview read directly
    // through reinterpret_cast.
    if (picture.format() != QImage::Format_RGB32)
        picture.convertTo(QImage::Format_RGB32);
    m_picture = std::move(picture);
    // The reference box and fitted outline are in the old picture's pixels and are dropped; the
    // region and the previews are kept.
    m_reference.reset();
    m_fittedOutline.clear();
    // The previous picture's reductions go at once: they may be large.
    m_reduced.clear();
    // The next prepareReducedViews call rebuilds from the new pixels.
    m_reducedCurrent = false;
    // scaleChanged is emitted only when the scale actually moves back to 1, for example from 0.5.
    const bool rescaled = m_scale != 1.0;
    m_scale = 1.0;
    // An 800 x 600 picture gives an 804 x 604 widget; a null picture gives 4 x 4.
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
    // Written as !(scale > 0) so that NaN, for which every comparison is false, is rejected too.
    if (!hasPicture() || !(scale > 0) || scale == m_scale)
        return;
    m_scale = scale;
    resize(scaledSize() + QSize(2 * kFrameWidth, 2 * kFrameWidth));
    update();
    emit scaleChanged(m_scale);
}

QSize PictureSurface::scaledSize() const
{
    // At scale 1 the exact size is returned without rounding through scaledLength.
    if (m_scale == 1.0)
        return m_picture.size();
    return {view::scaledLength(m_picture.width(), m_scale), view::scaledLength(m_picture.height(), m_scale)};
}

void PictureSurface::prepareReducedViews()
{
    // The reduced views are built at most once per change of the pixels.
    if (m_reducedCurrent || !hasPicture())
        return;
    m_reduced.build(pixelView());
    m_reducedCurrent = true;
}

view::PixelView PictureSurface::pixelView() const
{
    // bytesPerLine / 4 is the row stride in pixels, which can be larger than the width when rows
    // are padded.
    return {reinterpret_cast<const std::uint32_t*>(m_picture.constBits()),
            static_cast<std::ptrdiff_t>(m_picture.bytesPerLine() / 4), m_picture.width(), m_picture.height()};
}

namespace {

constexpr int kHandleSize = 7;

} // namespace

void PictureSurface::setPreview(std::optional<measure::DarkTest> test)
{
    // Only rule, below and over are compared. Two empty tests count as the same, so no repaint
    // follows.
    const bool same = m_preview.has_value() == test.has_value()
                      && (!test
                          || (m_preview->rule == test->rule && m_preview->below == test->below
                              && m_preview->over == test->over));
    if (same)
        return;
    m_preview = test;
    update();
}

void PictureSurface::setLesionPreview(std::optional<measure::DarkTest> lesionTest)
{
    const bool same = m_lesionPreview.has_value() == lesionTest.has_value()
                      && (!lesionTest
                          || (m_lesionPreview->rule == lesionTest->rule && m_lesionPreview->below == lesionTest->below
                              && m_lesionPreview->over == lesionTest->over));
    if (same)
        return;
    m_lesionPreview = lesionTest;
    update();
}

void PictureSurface::setPreviewMarked(std::shared_ptr<const objects_window::PixelFlags> marked)
{
    // Flags of another size than the picture are discarded, which keeps marked->at(x, y) in
    // drawPreview within range.
    if (marked && (marked->width() != m_picture.width() || marked->height() != m_picture.height()))
        marked.reset();
    // This compares pointers, so changing the contents of the same flags object does not trigger a
    // repaint here.
    if (marked == m_previewMarked)
        return;
    m_previewMarked = std::move(marked);
    update();
}

void PictureSurface::setRegion(std::optional<QRect> region)
{
    if (m_region == region)
        return;
    m_region = region;
    update();
}

void PictureSurface::setReference(std::optional<QRect> box, const QString& label)
{
    if (m_reference == box && m_referenceLabel == label)
        return;
    m_reference = box;
    // The label is cleared along with the box, so referenceLabel never keeps text for a missing
    // box.
    m_referenceLabel = box ? label : QString();
    update();
}

void PictureSurface::setFittedOutline(QPolygonF corners)
{
    if (m_fittedOutline == corners)
        return;
    m_fittedOutline = std::move(corners);
    update();
}

QPoint PictureSurface::picturePointAt(QPointF widgetPosition) const
{
    const QPointF inside = widgetPosition - QPointF(contentsRect().topLeft());
    // floor rather than truncation gives negative pixels left of or above the picture. At scale 2,
    // an inside x of -1 gives -0.5, which floors to -1, not 0.
    return {static_cast<int>(std::floor(inside.x() / m_scale)), static_cast<int>(std::floor(inside.y() / m_scale))};
}

QRect PictureSurface::widgetRectOf(const QRect& pictureRect) const
{
    const QPoint origin = contentsRect().topLeft();
    const auto at = [this](int pixels) { return static_cast<int>(std::lround(pixels * m_scale)); };
    // The right and bottom edges come from the next pixel's start minus one. At scale 2, picture
    // columns 3..4 span widget columns 6..9.
    return QRect(QPoint(at(pictureRect.left()), at(pictureRect.top())) + origin,
                 QPoint(at(pictureRect.right() + 1) - 1, at(pictureRect.bottom() + 1) - 1) + origin);
}

std::array<QRect, 4> PictureSurface::regionHandles() const
{
    if (!m_region)
        return {};
    const QRect outline = widgetRectOf(*m_region);
    const auto handle = [](QPoint centre) {
        // 7 / 2 is 3, so the 7-pixel square has the corner at its middle pixel.
        return QRect(centre - QPoint(kHandleSize / 2, kHandleSize / 2), QSize(kHandleSize, kHandleSize));
    };
    return {handle(outline.topLeft()), handle(outline.topRight()), handle(outline.bottomRight()),
            handle(outline.bottomLeft())};
}

void PictureSurface::paintEvent(QPaintEvent* event)
{
    // The base class draws the frame and background first.
    QFrame::paintEvent(event);
    if (m_picture.isNull())
        return;
    // Only the exposed part: a large picture is mostly outside the view.
    const QRect inside = contentsRect();
    // The exposed rect can include the frame, so it is cut down to the inside.
    const QRect target = inside.intersected(event->rect());
    if (target.isEmpty())
        return;
    QPainter painter(this);
    drawPicture(painter, target);
    if (m_preview)
        drawPreview(painter, target);
    if (m_reference) {
        // Around the box's pixels, two pixels wide at any zoom.
        painter.setClipRect(inside);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor::fromRgb(kReferenceColour), 2));
        const QRect outline = widgetRectOf(*m_reference).adjusted(-1, -1, 1, 1);
        painter.drawRect(outline);
        if (!m_referenceLabel.isEmpty()) {
            // Above the outline, or under it at the picture's top; on white
            // so it reads on any picture.
            const QFontMetrics metrics = painter.fontMetrics();
            QRect text = metrics.boundingRect(m_referenceLabel).adjusted(-3, -1, 3, 1);
            text.moveBottomLeft(QPoint(outline.left(), outline.top() - 2));
            // If the label would leave the inside area above the outline, it moves below the
            // outline.
            if (text.top() < inside.top())
                text.moveTopLeft(QPoint(outline.left(), outline.bottom() + 2));
            painter.setPen(QPen(QColor::fromRgb(kReferenceColour), 1));
            painter.setBrush(Qt::white);
            painter.drawRect(text);
            painter.setPen(Qt::black);
            painter.drawText(text, Qt::AlignCenter, m_referenceLabel);
        }
    }
    if (!m_fittedOutline.isEmpty()) {
        // A thin line on the fitted corners, so the fit reads against the
        // reference's own edge at any zoom.
        painter.setClipRect(inside);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor::fromRgb(kFittedOutlineColour), 1.5));
        QPolygonF shown;
        for (const QPointF& corner : m_fittedOutline)
            shown << QPointF(inside.topLeft()) + corner * m_scale;
        painter.drawPolygon(shown);
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    if (m_region) {
        painter.setClipRect(inside);
        const QRect outline = widgetRectOf(*m_region);
        painter.setBrush(Qt::NoBrush);
        // The solid white line under the black dashes keeps the outline visible on both dark and
        // light pictures.
        painter.setPen(QPen(Qt::white, 1));
        painter.drawRect(outline);
        painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
        painter.drawRect(outline);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(Qt::white);
        for (const QRect& handle : regionHandles())
            painter.drawRect(handle.adjusted(0, 0, -1, -1));
    }
}

// Each view pixel shows whether the picture pixel under its centre would be
// marked: only the exposed part is classified, so the cost follows the
// view's size, not the picture's.
void PictureSurface::drawPreview(QPainter& painter, const QRect& target)
{
    const QRect inside = contentsRect();
    // The buffer only grows, to the largest exposed size seen so far, and is reused.
    if (m_overlay.width() < target.width() || m_overlay.height() < target.height())
        m_overlay = QImage(target.size().expandedTo(m_overlay.size()), QImage::Format_ARGB32_Premultiplied);
    const QRgb colour = qPremultiply(kPreviewColour);
    const QRgb lesionColour = qPremultiply(kLesionPreviewColour);
    // Marked pixels are classified as if they had this green colour, the same colour the
    // calculation sees.
    const std::uint32_t green = measure::argbFromPacked(measure::kMarkGreen);
    // The allowed area is clipped to the picture, so every x and y used below indexes a real
    // pixel.
    const QRect allowed = m_region ? m_region->intersected(m_picture.rect()) : m_picture.rect();
    const measure::DarkTest test = *m_preview;
    const std::optional<measure::DarkTest> lesionTest = m_lesionPreview;
    std::vector<int> columns(static_cast<std::size_t>(target.width()));
    for (int i = 0; i < target.width(); ++i) {
        // Each view pixel samples at its centre. At scale 2, view pixels 0 and 1 give 0.25 and
        // 0.75, both picture column 0. At scale 0.5, view pixel 0 gives 1.0, so picture column 1.
        // Columns outside the allowed area are stored as -1.
        const int x = static_cast<int>(std::floor((target.left() - inside.left() + i + 0.5) / m_scale));
        columns[static_cast<std::size_t>(i)] = x >= allowed.left() && x <= allowed.right() ? x : -1;
    }
    for (int j = 0; j < target.height(); ++j) {
        auto* out = reinterpret_cast<QRgb*>(m_overlay.scanLine(j));
        const int y = static_cast<int>(std::floor((target.top() - inside.top() + j + 0.5) / m_scale));
        if (y < allowed.top() || y > allowed.bottom()) {
            // Rows outside the allowed area become fully transparent, since premultiplied 0 is
            // clear.
            std::fill(out, out + target.width(), QRgb(0));
            continue;
        }
        const auto* row = reinterpret_cast<const std::uint32_t*>(m_picture.constScanLine(y));
        const objects_window::PixelFlags* marked = m_previewMarked.get();
        for (int i = 0; i < target.width(); ++i) {
            const int x = columns[static_cast<std::size_t>(i)];
            if (x < 0) {
                out[i] = 0;
                continue;
            }
            const std::uint32_t pixel = marked && marked->at(x, y) ? green : row[x];
            if (!measure::isDark(test, pixel))
                out[i] = 0;
            else
                out[i] = lesionTest && measure::isDark(*lesionTest, pixel) ? lesionColour : colour;
        }
    }
    // Only the top-left, target-sized part of the reused buffer holds this paint's pixels.
    painter.drawImage(target.topLeft(), m_overlay, QRect(QPoint(0, 0), target.size()));
}

void PictureSurface::drawPicture(QPainter& painter, const QRect& target)
{
    const QRect inside = contentsRect();
    if (m_scale == 1.0) {
        // At scale 1, the matching source rectangle of the picture is drawn directly.
        painter.drawImage(target, m_picture, target.translated(-inside.topLeft()));
        return;
    }
    // The reduced views are built only for scales that reducedLevelFor maps to a level above 0.
    if (view::reducedLevelFor(m_scale) > 0)
        prepareReducedViews();
    if (m_drawn.width() < target.width() || m_drawn.height() < target.height())
        m_drawn = QImage(target.size().expandedTo(m_drawn.size()), QImage::Format_RGB32);
    const QRect scaled = target.translated(-inside.topLeft());
    // scaled is the exposed rect in the picture's view coordinates. drawScaled fills m_drawn from
    // its top-left corner, using its row stride in pixels.
    view::drawScaled(pixelView(), m_reduced, m_scale, scaled.left(), scaled.top(), scaled.width(),
                     scaled.height(), reinterpret_cast<std::uint32_t*>(m_drawn.bits()),
                     m_drawn.bytesPerLine() / 4);
    painter.drawImage(target.topLeft(), m_drawn, QRect(QPoint(0, 0), target.size()));
}

} // namespace main_window
