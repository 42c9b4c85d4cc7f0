#pragma once

#include "measure/pixel_rows.h"

#include <QPoint>
#include <QRect>

class QWidget;

namespace objects_window {

// What the Objects window needs of the main window's picture view. The main
// window implements it; the objects code never sees the view's insides.
class PictureView {
public:
    virtual ~PictureView() = default;

    // The widget showing the picture: the marks are drawn over it and a
    // click on it may pick an object.
    virtual QWidget* surface() const = 0;
    // Where the picture's pixel (0, 0) lies in the surface, and how many
    // view pixels a picture pixel takes.
    virtual QPoint pictureOrigin() const = 0;
    virtual double scale() const = 0;
    // The picture's pixels, painted in place (0 x 0 without a picture);
    // call pixelsChanged() after painting.
    virtual measure::PixelRows pixels() = 0;
    virtual void pixelsChanged() = 0;
    // Scrolls the view, zooming out when the area is larger than the view,
    // so that `pictureArea` (in picture pixels) is in sight.
    virtual void bringIntoView(const QRect& pictureArea) = 0;
};

} // namespace objects_window
