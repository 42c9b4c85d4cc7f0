// The size a header states, read before any decoding: the window and the
// batch program decide on memory from it.

#include "platform/decoding/picture_size_peek.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTest>
#include <QtEndian>

namespace {

// Encodes the image into memory through Qt's image writer in the given format; with progressive
// set, the JPEG comes out as a progressive scan, whose frame header the peek must read just like a
// baseline one.
QByteArray saved(const QImage& image, const char* format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::gray);
    return image;
}

// A BMP header with the OS/2 12-byte info header: 16-bit sizes.
QByteArray os2Bmp(quint16 width, quint16 height)
{
    // 26 bytes: the 14-byte file header, whose other fields stay zero, then the 12-byte info
    // header, which begins with its own size at offset 14 and holds the width at 18 and the height
    // at 20.
    QByteArray bytes(26, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    qToLittleEndian<quint32>(12, bytes.data() + 14);
    qToLittleEndian<quint16>(width, bytes.data() + 18);
    qToLittleEndian<quint16>(height, bytes.data() + 20);
    return bytes;
}

} // namespace

class PictureSizePeekTest : public QObject {
    Q_OBJECT

private slots:
    void statedSizes_data();
    void statedSizes();
};

void PictureSizePeekTest::statedSizes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSize>("size"); // invalid: the header does not tell

    const QByteArray bmp = saved(picture(300, 200), "BMP");
    QByteArray topDown = bmp;
    // Offset 22 is the height field of the header Qt writes; a negative height marks rows stored
    // top-down, and the peek is expected to report its magnitude.
    qToLittleEndian<qint32>(-200, topDown.data() + 22);
    QByteArray zeroWidth = bmp;
    qToLittleEndian<qint32>(0, zeroWidth.data() + 18);
    const QByteArray jpeg = saved(picture(640, 48), "JPG");
    // A large metadata segment and fill bytes before the frame header.
    QByteArray metadata = QByteArray("\xFF\xD8", 2) + QByteArray("\xFF\xE1\xFF\xFF", 4) + QByteArray(65533, 'x')
                          + QByteArray("\xFF\xFF", 2) + jpeg.mid(2);

    QTest::newRow("BMP, bottom-up") << bmp << QSize(300, 200);
    QTest::newRow("BMP, top-down") << topDown << QSize(300, 200);
    QTest::newRow("BMP, OS/2 header") << os2Bmp(65535, 7) << QSize(65535, 7);
    // A stated width or height of zero gives an invalid size, not an empty one.
    QTest::newRow("BMP, no width") << zeroWidth << QSize();
    QTest::newRow("BMP, OS/2 header, no height") << os2Bmp(5, 0) << QSize();
    // Twenty bytes stop before the height field is complete, so the header states nothing.
    QTest::newRow("BMP, cut in its header") << bmp.left(20) << QSize();
    QTest::newRow("JPEG, baseline") << jpeg << QSize(640, 48);
    QTest::newRow("JPEG, progressive") << saved(picture(33, 65), "JPG", true) << QSize(33, 65);
    // The segment's claimed length covers its two length bytes and the 65533 filler bytes, so the
    // peek has to step over the whole segment and then the fill bytes before it reaches the frame
    // header.
    QTest::newRow("JPEG, metadata first") << metadata << QSize(640, 48);
    // Cut at 1000 bytes, the segment claims more bytes than remain, so the peek must give up
    // rather than read past the end.
    QTest::newRow("JPEG, segment longer than the file") << metadata.left(1000) << QSize();
    // Start of image, then straight to end of image: no frame header is ever met.
    QTest::newRow("JPEG, no frame before the end") << QByteArray("\xFF\xD8\xFF\xD9", 4) << QSize();
    QTest::newRow("neither") << QByteArray("GIF89a and more") << QSize();
    QTest::newRow("empty") << QByteArray() << QSize();
}

void PictureSizePeekTest::statedSizes()
{
    QFETCH(QByteArray, file);
    QFETCH(QSize, size);
    // Six bytes come before the picture and reading starts at offset 6, so the peek must work from
    // the current position, not from the start of the device.
    QByteArray data = "prefix" + file;
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    buffer.seek(6);
    QCOMPARE(platform::peekPictureSize(buffer), size);
    QCOMPARE(buffer.pos(), qint64(6)); // put back for the decoder
}

QTEST_GUILESS_MAIN(PictureSizePeekTest)
#include "picture_size_peek_test.moc"
