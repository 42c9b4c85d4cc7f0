#include "picture_size_peek.h"

#include <QIODevice>

#include <cstdint>
#include <cstdlib>

namespace platform {

namespace {

std::uint32_t littleEndian(const QByteArray& bytes, int at, int count)
{
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

int bigEndian16(const QByteArray& bytes, int at)
{
    return (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
}

QSize bmpSize(QIODevice& source)
{
    const QByteArray header = source.read(26);
    if (header.size() < 26)
        return {};
    const std::uint32_t infoSize = littleEndian(header, 14, 4);
    if (infoSize == 12) { // the OS/2 header: 16-bit sizes
        const auto width = static_cast<int>(littleEndian(header, 18, 2));
        const auto height = static_cast<int>(littleEndian(header, 20, 2));
        return width > 0 && height > 0 ? QSize(width, height) : QSize();
    }
    const auto width = static_cast<std::int32_t>(littleEndian(header, 18, 4));
    const auto height = static_cast<std::int32_t>(littleEndian(header, 22, 4));
    // A negative height marks a top-down file; the least int has no size.
    if (width <= 0 || height == 0 || height == INT32_MIN)
        return {};
    return QSize(width, std::abs(height));
}

QSize jpegSize(QIODevice& source)
{
    if (source.read(2) != QByteArray("\xFF\xD8", 2))
        return {};
    // Segments up to the frame header; a file of nothing but tiny segments
    // ends the walk long before it costs anything.
    for (int segment = 0; segment < 100000; ++segment) {
        const QByteArray marker = source.read(2);
        if (marker.size() < 2 || static_cast<unsigned char>(marker[0]) != 0xFF)
            return {};
        const auto kind = static_cast<unsigned char>(marker[1]);
        if (kind == 0xFF) { // fill byte before a marker
            source.seek(source.pos() - 1);
            continue;
        }
        if (kind == 0x01 || (kind >= 0xD0 && kind <= 0xD7))
            continue; // markers without a length
        const QByteArray lengthBytes = source.read(2);
        if (lengthBytes.size() < 2)
            return {};
        const int length = bigEndian16(lengthBytes, 0);
        if (length < 2)
            return {};
        const bool isFrame = kind >= 0xC0 && kind <= 0xCF && kind != 0xC4 && kind != 0xC8 && kind != 0xCC;
        if (isFrame) {
            const QByteArray frame = source.read(5);
            if (frame.size() < 5)
                return {};
            const int height = bigEndian16(frame, 1);
            const int width = bigEndian16(frame, 3);
            if (width == 0 || height == 0)
                return {};
            return QSize(width, height);
        }
        if (kind == 0xD9 || kind == 0xDA) // end of image, or scan data before any frame
            return {};
        // Checked first: QBuffer warns on a seek beyond its end.
        const qint64 next = source.pos() + length - 2;
        if (next > source.size() || !source.seek(next))
            return {};
    }
    return {};
}

} // namespace

QSize peekPictureSize(QIODevice& source)
{
    const qint64 start = source.pos();
    const QByteArray magic = source.peek(2);
    QSize size;
    if (magic == "BM")
        size = bmpSize(source);
    else if (magic == QByteArray("\xFF\xD8", 2))
        size = jpegSize(source);
    source.seek(start);
    return size;
}

} // namespace platform
