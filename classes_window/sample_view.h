#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <functional>

namespace classes_window {

// The picture the samples are painted on ("viewSamples"), fitted to the
// widget, with the samples painted in their classes' colours, or the
// classified preview. The mouse paints (press, drag: one stroke); the
// keyboard too: the arrow keys move a cross over the picture (one pixel,
// ten with Shift) and Space or Enter paints where it stands.
class SampleView final : public QWidget {
public:
    explicit SampleView(QWidget* parent = nullptr);

    // What is shown: the picture, or the preview, already drawn at the
    // picture's size.
    void setShown(const QImage& shown);
    // Called with a picture pixel to paint; `stroke` false at the end of a stroke.
    void setPainter(std::function<void(QPoint pixel)> paint, std::function<void()> endStroke);
    QPoint cross() const { return m_cross; }
    void setCross(QPoint pixel);

    // The widget point a picture pixel's centre is drawn at, and back.
    QPoint widgetPointOf(QPoint pixel) const;
    QPoint pixelAt(QPoint widgetPoint) const;

    QSize sizeHint() const override { return {480, 360}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRectF pictureRect() const;

    QImage m_shown;
    QPoint m_cross{0, 0};
    bool m_dragging = false;
    std::function<void(QPoint)> m_paint;
    std::function<void()> m_endStroke;
};

} // namespace classes_window
