#pragma once

// Photographs of leaves beside a reference, or four marks, on a plane seen
// through an exact camera, for the window's tests of the scale.

#include <QImage>
#include <QPainter>
#include <QTransform>
#include <QtMath>

#include <cmath>

// A photograph of a plane in mm drawn through an exact camera: the plane
// tilted `tiltX` degrees about its horizontal axis and `tiltY` about its
// vertical one, seen from 800 / 3 mm by a focal length of 800 pixels with
// the optical centre in the middle of a 640 x 480 picture, so about 3
// pixels a mm at the centre. Maps plane mm (0, 0 in the middle) to picture
// coordinates (0, 0 the first pixel's top-left corner).
inline QTransform camera(double tiltX, double tiltY)
{
    const double a = qDegreesToRadians(tiltX), b = qDegreesToRadians(tiltY);
    // R = Ry(b) Rx(a): the plane's x and y axes as seen by the camera.
    const double r[3][3] = {{std::cos(b), std::sin(b) * std::sin(a), std::sin(b) * std::cos(a)},
                            {0, std::cos(a), -std::sin(a)},
                            {-std::sin(b), std::cos(b) * std::sin(a), std::cos(b) * std::cos(a)}};
    const double f = 800, distance = 800.0 / 3.0, cx = 320, cy = 240;
    // H = K [r1 r2 t], t = (0, 0, distance).
    const double h[3][3] = {{f * r[0][0] + cx * r[2][0], f * r[0][1] + cx * r[2][1], cx * distance},
                            {f * r[1][0] + cy * r[2][0], f * r[1][1] + cy * r[2][1], cy * distance},
                            {r[2][0], r[2][1], distance}};
    return QTransform(h[0][0] / distance, h[1][0] / distance, h[2][0] / distance, h[0][1] / distance,
                      h[1][1] / distance, h[2][1] / distance, h[0][2] / distance, h[1][2] / distance, 1.0);
}

// The reference drawn beside a leaf, or four marks around it.
enum class Drawn { Square, Rectangle, Disc, Marks };

// White, a leaf (an ellipse of 35 x 20 mm half-axes, π·700 mm2) and the
// reference on the tilted plane, antialiased: a 20 mm square, a 30 x 20 mm
// rectangle or a disc of 20 mm across to the leaf's left; or four dots of
// 3 mm radius at the corners of a 140 x 90 mm rectangle.
inline QImage tiltedPhoto(Drawn drawn, const QTransform& map)
{
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.setTransform(map);
    painter.drawEllipse(QPointF(20, 5), 35, 20);
    switch (drawn) {
    case Drawn::Square: painter.drawRect(QRectF(-62, -15, 20, 20)); break;
    case Drawn::Rectangle: painter.drawRect(QRectF(-70, -15, 30, 20)); break;
    case Drawn::Disc: painter.drawEllipse(QPointF(-52, -5), 10, 10); break;
    case Drawn::Marks:
        for (const QPointF centre : {QPointF(-70, -45), QPointF(70, -45), QPointF(70, 45), QPointF(-70, 45)})
            painter.drawEllipse(centre, 3, 3);
        break;
    }
    painter.end();
    return picture;
}

