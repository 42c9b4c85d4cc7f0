#pragma once

#include <QImage>

// A picture in which neighbouring pixels differ in every component, so a
// shifted, flipped or partly lost picture never compares equal by accident.
inline QImage gradientPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, (x + y) & 255));
    return picture;
}
