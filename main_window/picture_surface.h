#pragma once

#include "measure/pixel_rows.h"

#include <QFrame>
#include <QImage>

namespace main_window {

// `img`: the picture at its full pixel size inside a sunken 2-pixel frame.
// The frame counts in the outer size, so with a picture the widget is the
// picture's size plus 4 in each direction and the picture's pixel (0, 0) is
// at contentsRect().topLeft(). The measurement reads and paints the held
// image in place; call update() after changing it.
class PictureSurface : public QFrame {
    Q_OBJECT

public:
    explicit PictureSurface(QWidget* parent = nullptr);

    // Takes the picture (any format; kept as RGB32) and sizes itself to it.
    void setPicture(QImage picture);
    bool hasPicture() const { return !m_picture.isNull(); }
    const QImage& picture() const { return m_picture; }

    // The held picture's pixels for the measurement, valid until the next
    // setPicture(). Empty (0 x 0) without a picture.
    measure::PixelRows pixelRows();

    static constexpr int kFrameWidth = 2;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
};

} // namespace main_window
