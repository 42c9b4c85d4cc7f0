#pragma once

#include <QImage>
#include <QRandomGenerator>

// A picture of random colours, the same for the same size in every run, so
// the window's benchmarks time the same pixels.
inline QImage randomPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    QRandomGenerator random(24);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<quint32*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = 0xFF000000u | (random.generate() & 0xFFFFFFu);
    }
    return picture;
}
