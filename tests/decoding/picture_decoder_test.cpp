// What every picture goes through: the content picks the decoder, not the
// name; files that are no picture, and headers that claim absurd sizes, are
// refused before anything large is allocated; devices of unknown size work.

#include "bmp_fixture.h"

#include "qimage_decoding.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <turbojpeg.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace {

using decoding_test::decodeBytes;

// A source that cannot tell its size or jump, like a pipe: a few bytes at a
// time, as a pipe may give them.
class PipeSource final : public decoding::ByteSource {
public:
    explicit PipeSource(QByteArray data) : m_data(std::move(data)) {}
    std::int64_t read(void* into, std::int64_t n) override
    {
        const std::int64_t count = std::min({n, std::int64_t(7), std::int64_t(m_data.size()) - m_next});
        std::memcpy(into, m_data.constData() + m_next, std::size_t(count));
        m_next += count;
        return count;
    }
    std::int64_t size() const override { return -1; }
    std::string errorText() const override { return {}; }

private:
    QByteArray m_data;
    std::int64_t m_next = 0;
};

QByteArray smallJpeg(int width = 16, int height = 8)
{
    std::vector<uchar> pixels(size_t(width * height * 3), 90);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, pixels.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0);
    const QByteArray result(reinterpret_cast<const char*>(jpeg), qsizetype(size));
    tjFree(jpeg);
    tjDestroy(handle);
    return result;
}

QByteArray smallBmp()
{
    BmpFixture bmp;
    bmp.width = 3;
    bmp.height = 2;
    // Bottom row first: red, green, blue; then white, black, grey. Rows are
    // padded to 12 bytes.
    bmp.pixels = QByteArray::fromHex("0000ff" "00ff00" "ff0000" "000000"
                                     "ffffff" "000000" "808080" "000000");
    return bmp.file();
}

QByteArray smallPng()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// A JPEG whose frame header claims another size.
QByteArray jpegClaiming(quint16 width, quint16 height)
{
    QByteArray jpeg = smallJpeg();
    const qsizetype frame = jpeg.indexOf("\xFF\xC0");
    jpeg[frame + 5] = char(height >> 8);
    jpeg[frame + 6] = char(height & 0xFF);
    jpeg[frame + 7] = char(width >> 8);
    jpeg[frame + 8] = char(width & 0xFF);
    return jpeg;
}

} // namespace

class PictureDecoderTest : public QObject {
    Q_OBJECT

private slots:
    void contentDecidesNotTheName_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("PNG named .bmp") << smallPng() << QStringLiteral("picture.bmp") << true;
        QTest::newRow("PNG named .jpg") << smallPng() << QStringLiteral("picture.jpg") << true;
        QTest::newRow("JPEG named .bmp") << smallJpeg() << QStringLiteral("picture.bmp") << true;
        QTest::newRow("BMP named .jpg") << smallBmp() << QStringLiteral("picture.jpg") << true;
        QTest::newRow("BMP without extension") << smallBmp() << QStringLiteral("picture") << true;
        QTest::newRow("text named .bmp") << QByteArray("BMP is a format\n") << QStringLiteral("notes.bmp") << false;
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("empty.jpg") << false;
        QTest::newRow("only the BMP signature") << QByteArray("BM") << QStringLiteral("short.bmp") << false;
        QTest::newRow("only the JPEG start marker")
            << QByteArray("\xFF\xD8\xFF", 3) << QStringLiteral("short.jpg") << false;
        // The end marker carries no pixel: the picture is whole without it.
        QTest::newRow("JPEG without its end marker") << smallJpeg().chopped(2) << QStringLiteral("cut.jpg") << true;
        QTest::newRow("JPEG cut inside its scan") << smallJpeg().chopped(8) << QStringLiteral("cut.jpg") << false;
        // Signatures alone, with no picture behind them.
        QTest::newRow("TIFF, little-endian") << QByteArray("II*\0\x08\0\0\0", 8) << QStringLiteral("a.tif") << false;
        QTest::newRow("BigTIFF, big-endian") << QByteArray("MM\0+\0\x08\0\0", 8) << QStringLiteral("a.tif") << false;
    }

    void contentDecidesNotTheName()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, name);
        QFETCH(bool, decodes);
        QTemporaryDir dir;
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const decoding_test::DecodedPicture picture = decoding_test::decodeFile(file.fileName());
        QVERIFY2(picture.ok() == decodes, qPrintable(picture.failure));
        QCOMPARE(picture.image.isNull(), !decodes);
        QCOMPARE(picture.failure.isEmpty(), decodes);

        // A file already in memory: the same answer and the same pixels.
        const decoding_test::DecodedPicture fromMemory = decodeBytes(content);
        QCOMPARE(fromMemory.ok(), decodes);
        QCOMPARE(fromMemory.failure.isEmpty(), decodes);
        QCOMPARE(fromMemory.image, picture.image);
    }

    void missingFileIsRefused()
    {
        QTemporaryDir dir;
        const decoding_test::DecodedPicture picture = decoding_test::decodeFile(dir.filePath(QStringLiteral("none.bmp")));
        QVERIFY(!picture.ok());
        QVERIFY(!picture.failure.isEmpty());
    }

    void smallBmpHasItsPixels()
    {
        const decoding_test::DecodedPicture picture = decodeBytes(smallBmp());
        QVERIFY2(picture.ok(), qPrintable(picture.failure));
        QCOMPARE(picture.image.size(), QSize(3, 2));
        QCOMPARE(picture.image.pixel(0, 1), qRgb(255, 0, 0));
        QCOMPARE(picture.image.pixel(1, 1), qRgb(0, 255, 0));
        QCOMPARE(picture.image.pixel(2, 1), qRgb(0, 0, 255));
        QCOMPARE(picture.image.pixel(0, 0), qRgb(255, 255, 255));
        QCOMPARE(picture.image.pixel(2, 0), qRgb(128, 128, 128));
    }

    // Each claim is refused from the header alone: the data that would back
    // it is not there, or the size is past the limit.
    void absurdSizesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("file");
        BmpFixture bmp;
        bmp.width = 40000;
        bmp.height = 40000;
        bmp.pixels = QByteArray(64, '\0');
        QTest::newRow("BMP past the pixel limit") << bmp.file();
        bmp.width = 20000;
        bmp.height = 20000;
        QTest::newRow("BMP of 20000 × 20000 with 64 bytes of rows") << bmp.file();
        bmp.width = 20000;
        bmp.height = -20000;
        QTest::newRow("top-down BMP of 20000 × 20000 with 64 bytes of rows") << bmp.file();
        bmp.width = 0x7FFFFFFF;
        bmp.height = 0x7FFFFFFF;
        QTest::newRow("BMP of 2^31 × 2^31") << bmp.file();
        bmp.width = 30000;
        bmp.height = 30000;
        bmp.bitsPerPixel = 8;
        bmp.compression = 1;
        bmp.palette = {0xFF000000};
        bmp.pixels = QByteArray::fromHex("ff00ff00ff000001");
        QTest::newRow("RLE8 BMP of 30000 × 30000 in 8 bytes") << bmp.file();
        QTest::newRow("JPEG of 65000 × 65000") << jpegClaiming(65000, 65000);
        QTest::newRow("JPEG of 20000 × 20000 with a few bytes of data") << jpegClaiming(20000, 20000);
        QTest::newRow("JPEG of 0 × 8") << jpegClaiming(0, 8);
    }

    void absurdSizesAreRefused()
    {
        QFETCH(QByteArray, file);
        const decoding_test::DecodedPicture picture = decodeBytes(file);
        QVERIFY(!picture.ok());
        QVERIFY(picture.image.isNull());
        QVERIFY(!picture.failure.isEmpty());
    }

    void limitParameterBoundsTheClaim()
    {
        const QByteArray jpeg = smallJpeg(16, 8);
        QVERIFY(!decodeBytes(jpeg, decoding::DecodeLimits{16 * 8 - 1}).ok());
        QVERIFY(decodeBytes(jpeg, decoding::DecodeLimits{16 * 8}).ok());
    }

    // The message names every format read, so the user knows what to give.
    void unknownContentNamesTheFormats()
    {
        const decoding_test::DecodedPicture picture = decodeBytes(QByteArray("GIF89a\x01\0\x01\0", 10));
        QCOMPARE(picture.failure, QStringLiteral("The file is not a BMP, JPEG, PNG or TIFF picture."));
    }

    // Refused before anything is read, so nothing blocks on a pipe nobody
    // writes; the reason names the kind of file.
    void nonRegularFilesAreRefusedAtOnce()
    {
        QTemporaryDir dir;
        const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("pipe.bmp")));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        const decoding_test::DecodedPicture pipe = decoding_test::decodeFile(QFile::decodeName(fifo));
        QVERIFY2(pipe.failure.contains(QStringLiteral("FIFO")), qPrintable(pipe.failure));
        const decoding_test::DecodedPicture folder = decoding_test::decodeFile(dir.path());
        QVERIFY2(folder.failure.contains(QStringLiteral("folder")), qPrintable(folder.failure));
        const decoding_test::DecodedPicture device = decoding_test::decodeFile(QStringLiteral("/dev/zero"));
        QVERIFY2(device.failure.contains(QStringLiteral("device")), qPrintable(device.failure));
    }

    // Without a known size the truncation is found while reading.
    void deviceOfUnknownSize_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("BMP") << smallBmp() << true;
        // The last row's padding holds no pixel; its last pixel byte does.
        QTest::newRow("BMP without its last row's padding") << smallBmp().chopped(3) << true;
        QTest::newRow("BMP without its last pixel byte") << smallBmp().chopped(4) << false;
        QTest::newRow("JPEG") << smallJpeg() << true;
        QTest::newRow("JPEG without its end marker") << smallJpeg().chopped(2) << true;
        QTest::newRow("JPEG cut inside its scan") << smallJpeg().chopped(8) << false;
    }

    void deviceOfUnknownSize()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, decodes);
        PipeSource pipe(file);
        const decoding_test::DecodedPicture picture = decoding_test::decodeFrom(pipe, decoding::DecodeLimits());
        QVERIFY2(picture.ok() == decodes, qPrintable(picture.failure));
        if (decodes)
            QCOMPARE(picture.image, decodeBytes(file).image);
    }
};

QTEST_GUILESS_MAIN(PictureDecoderTest)
#include "picture_decoder_test.moc"
