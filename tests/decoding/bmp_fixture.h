#pragma once

// Builds small BMP files in code, so that each test shows the bytes it is
// about.

#include <QByteArray>
#include <QList>
#include <QRgb>
#include <QtEndian>

struct BmpFixture {
    qint32 width = 1;
    qint32 height = 1; // negative: top-down
    int bitsPerPixel = 24;
    quint32 compression = 0; // 0 plain, 1 RLE8, 2 RLE4, 3 bit fields
    QList<QRgb> palette;
    QList<quint32> masks; // red, green, blue; written after the header
    QByteArray pixels; // stored rows or RLE data, as they are in the file
    // The header's file-size and image-size fields when >= 0; otherwise the
    // file's size, and the data's size for RLE and 0 for the other encodings.
    qint64 fileSizeField = -1;
    qint64 imageSizeField = -1;

    QByteArray file() const
    {
        const auto u16 = [](QByteArray& out, quint16 v) {
            char b[2];
            qToLittleEndian(v, b);
            out.append(b, 2);
        };
        const auto u32 = [](QByteArray& out, quint32 v) {
            char b[4];
            qToLittleEndian(v, b);
            out.append(b, 4);
        };
        const quint32 offset = 14 + 40 + 4 * quint32(masks.size() + palette.size());
        QByteArray out("BM");
        u32(out, fileSizeField >= 0 ? quint32(fileSizeField) : offset + quint32(pixels.size()));
        u32(out, 0);
        u32(out, offset);
        u32(out, 40);
        u32(out, quint32(width));
        u32(out, quint32(height));
        u16(out, 1);
        u16(out, quint16(bitsPerPixel));
        u32(out, compression);
        u32(out, imageSizeField >= 0                        ? quint32(imageSizeField)
                 : compression == 1 || compression == 2 ? quint32(pixels.size())
                                                        : 0);
        u32(out, 2835);
        u32(out, 2835);
        u32(out, quint32(palette.size()));
        u32(out, 0);
        for (quint32 mask : masks)
            u32(out, mask);
        for (QRgb colour : palette)
            u32(out, colour & 0xFFFFFF);
        return out + pixels;
    }
};
