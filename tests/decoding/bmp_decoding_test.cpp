// BMP details the conformance suite does not pin down, on fixtures built here:
// widening of narrow bit fields, and which RLE streams are refused.

#include "bmp_fixture.h"

#include "qimage_decoding.h"

#include <QImage>
#include <QTest>

namespace {

using decoding_test::decodeBytes;

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

QList<QRgb> rawRow(const QImage& image, int y)
{
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    return QList<QRgb>(line, line + image.width());
}

const QRgb kRed = 0xFFFF0000;
const QRgb kBlue = 0xFF0000FF;
const QRgb kGreen = 0xFF00FF00;

} // namespace

class BmpDecodingTest : public QObject {
    Q_OBJECT

private slots:
    // Full scale of a narrow field is 255, not 248 (31 << 3): white stays
    // white, and every level is round(v × 255 / max).
    void narrowFieldsWidenToFullScale_data()
    {
        QTest::addColumn<QList<quint32>>("masks");
        QTest::addColumn<quint16>("stored");
        QTest::addColumn<QRgb>("expected");
        const QList<quint32> noMasks;
        const QList<quint32> masks565 = {0xF800, 0x07E0, 0x001F};
        QTest::newRow("5-5-5 white") << noMasks << quint16(0x7FFF) << QRgb(0xFFFFFFFF);
        QTest::newRow("5-5-5 black") << noMasks << quint16(0x0000) << QRgb(0xFF000000);
        QTest::newRow("5-5-5 full blue") << noMasks << quint16(0x001F) << QRgb(0xFF0000FF);
        QTest::newRow("5-5-5 level 16 of 31") << noMasks << quint16(0x4210) << QRgb(0xFF848484); // 131.6
        QTest::newRow("5-5-5 top bit ignored") << noMasks << quint16(0xFFFF) << QRgb(0xFFFFFFFF);
        QTest::newRow("5-6-5 white") << masks565 << quint16(0xFFFF) << QRgb(0xFFFFFFFF);
        QTest::newRow("5-6-5 green 32 of 63") << masks565 << quint16(0x0400) << QRgb(0xFF008200); // 129.5
        QTest::newRow("5-6-5 red 1 of 31") << masks565 << quint16(0x0800) << QRgb(0xFF080000); // 8.2
        QTest::newRow("1-bit fields") << QList<quint32>{0x4, 0x2, 0x1} << quint16(0x0005) << QRgb(0xFFFF00FF);
    }

    void narrowFieldsWidenToFullScale()
    {
        QFETCH(QList<quint32>, masks);
        QFETCH(quint16, stored);
        QFETCH(QRgb, expected);
        BmpFixture bmp;
        bmp.bitsPerPixel = 16;
        bmp.compression = masks.isEmpty() ? 0 : 3;
        bmp.masks = masks;
        bmp.pixels = bytes({stored & 0xFF, stored >> 8, 0, 0});
        const decoding_test::DecodedPicture picture = decodeBytes(bmp.file());
        QVERIFY2(picture.ok(), qPrintable(picture.failure));
        QCOMPARE(rawRow(picture.image, 0), QList<QRgb>{expected});
    }

    // A 2 × 2 picture, palette red and blue; the file's bottom row comes
    // first. Every pixel must come from the data: skips and short rows leave
    // pixels without a colour, so they are refused, not filled.
    void rleStreams_data()
    {
        QTest::addColumn<int>("compression");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("decodes");
        const auto rle8 = [](const char* name, QByteArray data, bool decodes) {
            QTest::newRow(name) << 1 << data << decodes;
        };
        rle8("runs, row ends, end of bitmap", bytes({2, 0, 0, 0, 2, 1, 0, 0, 0, 1}), true);
        rle8("no row end before end of bitmap", bytes({2, 0, 0, 0, 2, 1, 0, 1}), true);
        rle8("data ends after the last pixel", bytes({2, 0, 0, 0, 2, 1}), true);
        rle8("one-pixel runs", bytes({1, 0, 1, 0, 0, 0, 1, 1, 1, 1, 0, 1}), true);
        rle8("zero skip", bytes({2, 0, 0, 2, 0, 0, 0, 0, 2, 1, 0, 1}), true);
        rle8("skip to the right", bytes({1, 0, 0, 2, 1, 0, 0, 0, 2, 1, 0, 1}), false);
        rle8("skip up a row", bytes({2, 0, 0, 2, 0, 1, 0, 1}), false);
        rle8("row ended early", bytes({1, 0, 0, 0, 2, 1, 0, 1}), false);
        rle8("end of bitmap before the last row", bytes({2, 0, 0, 0, 0, 1}), false);
        rle8("data ends before the last row", bytes({2, 0, 0, 0}), false);
        rle8("run past the end of a row", bytes({3, 0, 0, 0, 1, 1, 0, 1}), false);
        rle8("literal run past the end of a row", bytes({0, 3, 0, 0, 0, 0, 0, 0, 2, 1, 0, 1}), false);
        rle8("colour past the palette", bytes({2, 0, 0, 0, 2, 2, 0, 1}), false);
        rle8("a third row", bytes({2, 0, 0, 0, 2, 1, 0, 0, 2, 1, 0, 1}), false);
        QTest::newRow("RLE4 runs") << 2 << bytes({2, 0x00, 0, 0, 2, 0x11, 0, 1}) << true;
        QTest::newRow("RLE4 colour past the palette") << 2 << bytes({2, 0x02, 0, 0, 2, 0x11, 0, 1}) << false;
    }

    void rleStreams()
    {
        QFETCH(int, compression);
        QFETCH(QByteArray, data);
        QFETCH(bool, decodes);
        BmpFixture bmp;
        bmp.width = 2;
        bmp.height = 2;
        bmp.bitsPerPixel = compression == 1 ? 8 : 4;
        bmp.compression = quint32(compression);
        bmp.palette = {kRed, kBlue};
        bmp.pixels = data;
        const decoding_test::DecodedPicture picture = decodeBytes(bmp.file());
        QCOMPARE(picture.ok(), decodes);
        if (!decodes) {
            QVERIFY(picture.image.isNull());
            QVERIFY(!picture.failure.isEmpty());
            return;
        }
        QCOMPARE(rawRow(picture.image, 1), (QList<QRgb>{kRed, kRed}));
        QCOMPARE(rawRow(picture.image, 0), (QList<QRgb>{kBlue, kBlue}));
    }

    // Literal runs give one colour per pixel, in order (RLE4 two per byte,
    // high half first); an RLE4 run alternates its two colours.
    void runsKeepPixelOrder_data()
    {
        QTest::addColumn<int>("compression");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QList<QRgb>>("expected");
        QTest::newRow("RLE8 literal, padded to 16 bits")
            << 1 << bytes({0, 3, 2, 1, 0, 0, 0, 1}) << QList<QRgb>{kGreen, kBlue, kRed};
        QTest::newRow("RLE4 literal") << 2 << bytes({0, 3, 0x21, 0x00, 0, 1}) << QList<QRgb>{kGreen, kBlue, kRed};
        QTest::newRow("RLE4 alternating run") << 2 << bytes({3, 0x21, 0, 1}) << QList<QRgb>{kGreen, kBlue, kGreen};
    }

    void runsKeepPixelOrder()
    {
        QFETCH(int, compression);
        QFETCH(QByteArray, data);
        QFETCH(QList<QRgb>, expected);
        BmpFixture bmp;
        bmp.width = 3;
        bmp.bitsPerPixel = compression == 1 ? 8 : 4;
        bmp.compression = quint32(compression);
        bmp.palette = {kRed, kBlue, kGreen};
        bmp.pixels = data;
        const decoding_test::DecodedPicture picture = decodeBytes(bmp.file());
        QVERIFY2(picture.ok(), qPrintable(picture.failure));
        QCOMPARE(rawRow(picture.image, 0), expected);
    }

    // The same picture cut at every point is either refused or decoded to
    // exactly the intact pixels; only the padding after the last row (which
    // holds no pixel) may be missing from a file that decodes. Both row
    // orders, and an RLE picture.
    void everyCutIsRefusedOrWhole_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("padding");
        BmpFixture plain;
        plain.width = 5;
        plain.height = 3;
        for (int i = 0; i < 3 * 16; ++i)
            plain.pixels.append(char(i * 37 + 11));
        for (int row = 0; row < 3; ++row)
            plain.pixels[row * 16 + 15] = 0; // a row is 15 bytes and 1 of padding
        QTest::newRow("24-bit, bottom-up") << plain.file() << 1;
        plain.height = -3;
        QTest::newRow("24-bit, top-down") << plain.file() << 1;
        BmpFixture bilevel;
        bilevel.width = 9;
        bilevel.height = 2;
        bilevel.bitsPerPixel = 1;
        bilevel.palette = {0xFF000000, 0xFFFFFFFF};
        bilevel.pixels = QByteArray::fromHex("a5800000" "5a000000");
        QTest::newRow("1-bit, 2 bytes a row and 2 of padding") << bilevel.file() << 2;
        BmpFixture rle;
        rle.width = 6;
        rle.height = 2;
        rle.bitsPerPixel = 8;
        rle.compression = 1;
        rle.palette = {0xFF000000, 0xFFFFFFFF};
        rle.pixels = QByteArray::fromHex("0301" "0003000100" "00" "0000" "0601" "0001");
        QTest::newRow("RLE8") << rle.file() << 0;
    }

    void everyCutIsRefusedOrWhole()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, padding);
        const decoding_test::DecodedPicture intact = decodeBytes(file);
        QVERIFY2(intact.ok(), qPrintable(intact.failure));
        qsizetype shortestAccepted = file.size();
        for (qsizetype cut = 0; cut < file.size(); ++cut) {
            const decoding_test::DecodedPicture picture = decodeBytes(file.left(cut));
            if (!picture.ok())
                continue;
            if (picture.image != intact.image)
                QFAIL(qPrintable(QStringLiteral("cut at %1 of %2 decodes to other pixels").arg(cut).arg(file.size())));
            shortestAccepted = std::min(shortestAccepted, cut);
        }
        QCOMPARE(shortestAccepted, file.size() - padding);
    }

    // The size fields are hints: a writer that counts the pixel data without
    // the last row's padding, in the fields or in the file too, loses no
    // pixel. A field a whole row short still contradicts the rows.
    void sizeFieldsWithoutTheLastPaddingAreAccepted_data()
    {
        QTest::addColumn<int>("dataBytes");
        QTest::addColumn<int>("sizeField");
        QTest::addColumn<QString>("refusal");
        // 7 pixels of 3 bytes and 3 of padding a row, 3 rows: 72 bytes.
        QTest::newRow("file and fields without it") << 69 << 69 << QString();
        QTest::newRow("file with it, fields without") << 72 << 69 << QString();
        QTest::newRow("fields a row short")
            << 72 << 48 << QStringLiteral("The BMP header says the pixel data takes 48 bytes, fewer than its 3 rows need.");
    }

    void sizeFieldsWithoutTheLastPaddingAreAccepted()
    {
        QFETCH(int, dataBytes);
        QFETCH(int, sizeField);
        QFETCH(QString, refusal);
        BmpFixture bmp;
        bmp.width = 7;
        bmp.height = 3;
        for (int i = 0; i < 72; ++i)
            bmp.pixels.append(i % 24 < 21 ? char(i * 29 + 5) : '\0');
        const decoding_test::DecodedPicture intact = decodeBytes(bmp.file());
        QVERIFY2(intact.ok(), qPrintable(intact.failure));
        bmp.pixels.truncate(dataBytes);
        bmp.imageSizeField = sizeField;
        bmp.fileSizeField = 14 + 40 + sizeField;
        const decoding_test::DecodedPicture picture = decodeBytes(bmp.file());
        QCOMPARE(picture.failure, refusal);
        if (refusal.isEmpty())
            QCOMPARE(picture.image, intact.image);
    }
};

QTEST_GUILESS_MAIN(BmpDecodingTest)
#include "bmp_decoding_test.moc"
