/*
 * Draws on a transparent child widget laid over the picture view's surface: number labels at the
 * objects' centroids, and three rings around the selected object's box. An event filter on the
 * surface keeps the overlay the surface's size and above any child added later. The view's scale
 * and picture origin map picture pixels to surface pixels. layOutNumbers places the labels
 * greedily, larger objects first, and drops any label that would overlap one already placed. The
 * layout is cached until the objects, the size, the scale or the origin change.
 */
#include "objects_overlay.h"

#include "measure/object_csv.h"

#include "picture_view.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

namespace objects_window {

namespace {

// A size in pixels, so labels are the same size on screen at any zoom, and layout and painting
// measure with the same font.
QFont numberFont()
{
    QFont font;
    font.setPixelSize(11);
    font.setBold(true);
    return font;
}

} // namespace

ObjectsOverlay::ObjectsOverlay(PictureView& view, QWidget* surface) : QWidget(surface), m_view(view)
{
    setObjectName(QStringLiteral("objectmarks"));
    // Clicks and moves go through to the surface beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // Covers the whole surface from the start; eventFilter keeps it that size.
    setGeometry(surface->rect());
    surface->installEventFilter(this);
    raise();
    show();
}

void ObjectsOverlay::setObjects(std::shared_ptr<const FoundObjects> found, std::vector<std::uint32_t> kept,
                                const ObjectNumbering& numbering)
{
    m_found = std::move(found);
    m_kept = std::move(kept);
    m_numbering = numbering;
    // The label layout is stale; the next paint lays the labels out again.
    m_labelsCurrent = false;
    update();
}

void ObjectsOverlay::setSelectedBox(std::optional<QRect> box)
{
    // An unchanged box needs no repaint.
    if (box == m_selected)
        return;
    // Repaints only the old and new outline areas; the margin of 3 covers the outer rings, which
    // reach 2 pixels beyond outlineRect.
    if (m_selected)
        update(outlineRect(*m_selected).adjusted(-3, -3, 3, 3));
    m_selected = box;
    if (m_selected)
        update(outlineRect(*m_selected).adjusted(-3, -3, 3, 3));
}

void ObjectsOverlay::setNumbersShown(bool shown)
{
    if (shown == m_numbersShown)
        return;
    m_numbersShown = shown;
    update();
}

QRect ObjectsOverlay::outlineRect(const QRect& box) const
{
    const double scale = m_view.scale();
    const QPoint origin = m_view.pictureOrigin();
    // For example, at scale 0.5 with origin (10, 20), a box with left 3 and width 5 gives left 11
    // and right 14: covered pixels 11 to 13, and a rect from 10 to 14.
    const int left = origin.x() + int(std::floor(box.left() * scale));
    const int top = origin.y() + int(std::floor(box.top() * scale));
    const int right = origin.x() + int(std::ceil((box.left() + box.width()) * scale));
    const int bottom = origin.y() + int(std::ceil((box.top() + box.height()) * scale));
    // One pixel outside the covered screen pixels on every side.
    return QRect(QPoint(left - 1, top - 1), QPoint(right, bottom));
}

bool ObjectsOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        // A resize may move the picture within the surface, so the labels are laid out again.
        m_labelsCurrent = false;
    } else if (watched == parent() && event->type() == QEvent::ChildAdded) {
        // A child added to the surface later would paint over the overlay; raising it keeps it on
        // top.
        raise();
    }
    // Events are only watched, never consumed.
    return QWidget::eventFilter(watched, event);
}

void ObjectsOverlay::layOutNumbers()
{
    m_labels.clear();
    m_labelsScale = m_view.scale();
    m_labelsOrigin = m_view.pictureOrigin();
    // Marked current even with no objects, so painting does not lay out again and again.
    m_labelsCurrent = true;
    if (!m_found)
        return;
    // Larger objects first: where numbers would overlap at this zoom, the
    // number of the larger object is the one shown.
    std::vector<std::uint32_t> order(m_kept.size());
    std::iota(order.begin(), order.end(), 0u);
    const auto& objects = m_found->objects;
    // Stable, so objects of equal size keep their reading order.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return objects[m_kept[a]].pixels > objects[m_kept[b]].pixels;
    });
    const QFontMetrics metrics(numberFont());
    // Grid cells are a little taller than a label, so each label reaches into only a few cells.
    const int cell = metrics.height() + 2;
    // Cells of a grid, each listing the labels that reach into it.
    std::unordered_map<quint64, std::vector<std::uint32_t>> grid;
    // Packs column and row into one 64-bit key; the cast through quint32 keeps negative
    // coordinates distinct.
    const auto cellKey = [](int column, int row) { return (quint64(quint32(column)) << 32) | quint32(row); };
    for (const std::uint32_t position : order) {
        const FoundObject& object = objects[m_kept[position]];
        QString text = QString::number(m_numbering.numberAt(position));
        if (m_found->withLesions)
            text += QStringLiteral(": %1%").arg(QString::fromStdString(
                measure::percentText(object.lesionPixels, object.pixels, 1, m_separator)));
        const QSize size(metrics.horizontalAdvance(text) + 4, metrics.height());
        // The centroid is a pixel's centre at whole coordinates.
        const QPointF centre = QPointF(m_labelsOrigin)
                               + QPointF((object.centroidX + 0.5) * m_labelsScale, (object.centroidY + 0.5) * m_labelsScale);
        // The label's rect is centred on the centroid in surface pixels.
        const QRect rect(QPoint(int(std::lround(centre.x() - size.width() / 2.0)),
                                int(std::lround(centre.y() - size.height() / 2.0))),
                         size);
        // One more cell on each side, as the placed labels are tested widened by one pixel and may
        // reach past their own cells.
        const int firstColumn = rect.left() / cell - 1, lastColumn = rect.right() / cell + 1;
        const int firstRow = rect.top() / cell - 1, lastRow = rect.bottom() / cell + 1;
        bool free = true;
        for (int column = firstColumn; free && column <= lastColumn; ++column)
            for (int row = firstRow; free && row <= lastRow; ++row) {
                const auto found = grid.find(cellKey(column, row));
                if (found == grid.end())
                    continue;
                for (const std::uint32_t other : found->second)
                    if (m_labels[other].rect.adjusted(-1, -1, 1, 1).intersects(rect)) {
                        free = false;
                        break;
                    }
            }
        // An overlapping label is dropped, not moved; the larger objects placed earlier keep
        // theirs.
        if (!free)
            continue;
        const auto index = std::uint32_t(m_labels.size());
        m_labels.push_back({rect, text});
        // Registered in every cell its rect covers, for the tests of the labels that follow.
        for (int column = rect.left() / cell; column <= rect.right() / cell; ++column)
            for (int row = rect.top() / cell; row <= rect.bottom() / cell; ++row)
                grid[cellKey(column, row)].push_back(index);
    }
}

QStringList ObjectsOverlay::labelTexts()
{
    // Always lays out again at the current zoom, whether or not the numbers are shown.
    layOutNumbers();
    QStringList texts;
    for (const Label& label : m_labels)
        texts << label.text;
    return texts;
}

void ObjectsOverlay::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setClipRect(event->rect());
    if (m_numbersShown && m_found) {
        // Lays out again when the layout is stale or the zoom or the picture's position changed
        // since the last one.
        if (!m_labelsCurrent || m_labelsScale != m_view.scale() || m_labelsOrigin != m_view.pictureOrigin())
            layOutNumbers();
        painter.setFont(numberFont());
        for (const Label& label : m_labels) {
            // Labels outside the area being repainted are skipped.
            if (!label.rect.intersects(event->rect()))
                continue;
            painter.setPen(QColor(0, 0, 0));
            painter.setBrush(QColor(255, 255, 255));
            // Shrunk by one pixel so the border lies inside the label's rect.
            painter.drawRect(label.rect.adjusted(0, 0, -1, -1));
            painter.setPen(QColor(0, 0, 0));
            painter.drawText(label.rect, Qt::AlignCenter, label.text);
        }
    }
    if (m_selected) {
        // A 1-pixel pen strokes a QRect one pixel beyond its right and
        // bottom edges; these rectangles name the pixels to cover.
        const auto stroke = [&painter](const QRect& pixels, QRgb colour) {
            painter.setPen(QPen(QColor::fromRgb(colour), 1));
            painter.drawRect(pixels.adjusted(0, 0, -1, -1));
        };
        const QRect outline = outlineRect(*m_selected);
        painter.setBrush(Qt::NoBrush);
        // Two light rings, the outline and the next one out, then one dark ring outside them.
        stroke(outline, kOutlineInner);
        stroke(outline.adjusted(-1, -1, 1, 1), kOutlineInner);
        stroke(outline.adjusted(-2, -2, 2, 2), kOutlineOuter);
    }
}

} // namespace objects_window
