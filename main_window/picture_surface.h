#pragma once

#include "main_window/view/reduced_views.h"
#include "measure/dark_rule.h"
#include "measure/pixel_rows.h"

#include <QFrame>
#include <QImage>
#include <QPolygonF>
#include <QRect>

#include <array>
#include <memory>
#include <optional>

class QPainter;

namespace objects_window {
class PixelFlags;
}

namespace main_window {

// `img`: the picture inside a sunken 2-pixel frame, at its full pixel size or
// zoomed. The frame counts in the outer size, so the widget is the shown
// picture's size plus 4 in each direction and the picture's pixel (0, 0) is
// at contentsRect().topLeft(). The measurement reads and paints the held
// image in place; call pictureChanged() after changing it.
class PictureSurface : public QFrame {
    Q_OBJECT

public:
    explicit PictureSurface(QWidget* parent = nullptr);

    // Takes the picture (any format; kept as RGB32), shows it at its own size
    // and sizes itself to it.
    void setPicture(QImage picture);
    bool hasPicture() const { return !m_picture.isNull(); }
    const QImage& picture() const { return m_picture; }

    // The held picture's pixels for the measurement, valid until the next
    // setPicture(). Empty (0 x 0) without a picture.
    measure::PixelRows pixelRows();
    // After the pixels were changed in place: the reduced pictures are made
    // again before they are next shown.
    void pictureChanged();

    // View pixels per picture pixel: 1 shows the picture at its own size.
    double scale() const { return m_scale; }
    // Shows the picture at `scale` (above 0) and sizes itself to the scaled
    // picture plus the frame. Does nothing without a picture.
    void setScale(double scale);
    // The picture's size at the current scale, frame not counted.
    QSize scaledSize() const;
    // The inner size in picture pixels whatever the scale: the picture's
    // size, or without one the area inside the frame.
    QSize innerPictureSize() const { return hasPicture() ? m_picture.size() : contentsRect().size(); }
    // Makes the reduced pictures now if they are out of date, rather than at
    // the next paint that needs them (at a half of the picture's size or less).
    void prepareReducedViews();
    const view::ReducedViews& reducedViews() const { return m_reduced; }

    // The preview of a limit: the pixels `test` finds dark (inside the
    // region, when one is set) drawn over the picture in a translucent
    // colour, at any zoom, without touching the picture. Nothing: no overlay.
    void setPreview(std::optional<measure::DarkTest> test);
    const std::optional<measure::DarkTest>& preview() const { return m_preview; }
    // Lesions in the preview: of the pixels the preview shows, those that
    // `lesionTest` finds dark too are drawn in kLesionPreviewColour instead.
    // Nothing: no lesions (the designed preview).
    void setLesionPreview(std::optional<measure::DarkTest> lesionTest);
    const std::optional<measure::DarkTest>& lesionPreview() const { return m_lesionPreview; }
    // The marked pixels shown in another colour than the designed green,
    // which the preview classifies as green, as the next calculation will;
    // null: every pixel as shown.
    void setPreviewMarked(std::shared_ptr<const objects_window::PixelFlags> marked);
    // Translucent red for the preview's dark pixels; lesion pixels in a
    // strong yellow, which stays apart from the red, from the marking green
    // and from green leaves for red-green colour-blind eyes too (it differs
    // from them in lightness, not only in hue).
    static constexpr QRgb kPreviewColour = qRgba(200, 0, 60, 130);
    static constexpr QRgb kLesionPreviewColour = qRgba(255, 235, 0, 220);
    // The region (in picture pixels) drawn as an outline with a handle at
    // each corner; nothing: none.
    void setRegion(std::optional<QRect> region);
    const std::optional<QRect>& region() const { return m_region; }
    // The reference object of a reference scale (its box, in picture
    // pixels) outlined in kReferenceColour; nothing: none. A new picture
    // drops it.
    // `label` is written beside the outline (its pixels), so a wrong pick
    // shows at once.
    void setReference(std::optional<QRect> box, const QString& label = QString());
    const std::optional<QRect>& reference() const { return m_reference; }
    const QString& referenceLabel() const { return m_referenceLabel; }
    // Orange: apart from the green marking and the magenta of dropped objects.
    static constexpr QRgb kReferenceColour = 0xffff8000;
    // The reference's fitted outline (a square's or rectangle's corners,
    // or the four marks' centres), in picture coordinates (0, 0 the top-left
    // corner of the first pixel), drawn as a closed line in
    // kFittedOutlineColour over the picture at any zoom; empty: none. A new
    // picture drops it.
    void setFittedOutline(QPolygonF corners);
    const QPolygonF& fittedOutline() const { return m_fittedOutline; }
    // Blue: apart from the green marking, the orange box and the magenta of
    // dropped objects.
    static constexpr QRgb kFittedOutlineColour = 0xff0050ff;
    // Picture pixel <-> position in this widget, at the current scale.
    QPoint picturePointAt(QPointF widgetPosition) const;
    QRect widgetRectOf(const QRect& pictureRect) const;
    // The corner handles of the region, in this widget: top-left, top-right,
    // bottom-right, bottom-left.
    std::array<QRect, 4> regionHandles() const;

    static constexpr int kFrameWidth = 2;

signals:
    // The scale changed, by setScale() or by a new picture.
    void scaleChanged(double scale);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    view::PixelView pixelView() const;
    void drawPicture(QPainter& painter, const QRect& target);
    void drawPreview(QPainter& painter, const QRect& target);

    QImage m_picture;
    double m_scale = 1.0;
    view::ReducedViews m_reduced;
    bool m_reducedCurrent = false;
    QImage m_drawn; // reused by every scaled paint
    std::optional<measure::DarkTest> m_preview;
    std::optional<measure::DarkTest> m_lesionPreview;
    std::shared_ptr<const objects_window::PixelFlags> m_previewMarked;
    std::optional<QRect> m_region;
    std::optional<QRect> m_reference;
    QString m_referenceLabel;
    QPolygonF m_fittedOutline;
    QImage m_overlay; // reused by every paint with a preview
};

} // namespace main_window
