// The thumbnail against a mean computed here, pixel by pixel, from the
// same rows; decoded back with QImage, within JPEG's loss.
#include "report/card_maker.h"

#include <QImage>
#include <QTest>

#include <vector>

namespace {

// A marked picture: green on the left third, magenta in a square, paper elsewhere.
std::vector<std::uint32_t> markedPicture(int width, int height)
{
    std::vector<std::uint32_t> pixels(std::size_t(width) * std::size_t(height), 0xfff8f8f0u);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (x < width / 3)
                pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] = 0xff00ff00u;
            else if (x > width / 2 && x < width / 2 + height / 3 && y > height / 3 && y < 2 * height / 3)
                pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] = 0xffff00ffu;
        }
    }
    return pixels;
}

// The mean of the block of pixels thumbnail pixel (tx, ty) covers.
QColor blockMean(const std::vector<std::uint32_t>& pixels, int width, int height, int thumbWidth, int thumbHeight,
                 int tx, int ty)
{
    double r = 0, g = 0, b = 0, n = 0;
    for (int y = 0; y < height; ++y) {
        if (std::int64_t(y) * thumbHeight / height != ty)
            continue;
        for (int x = 0; x < width; ++x) {
            if (std::int64_t(x) * thumbWidth / width != tx)
                continue;
            const std::uint32_t p = pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            r += (p >> 16) & 0xff;
            g += (p >> 8) & 0xff;
            b += p & 0xff;
            ++n;
        }
    }
    return QColor(int(r / n + 0.5), int(g / n + 0.5), int(b / n + 0.5));
}

} // namespace

class CardMakerTest : public QObject {
    Q_OBJECT

private slots:
    void thumbnailIsTheMeanOfEachBlock_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("bottomUp");
        QTest::newRow("smaller than a thumbnail") << 300 << 200 << false;
        QTest::newRow("wide, bands top-down") << 1900 << 700 << false;
        QTest::newRow("tall, bands bottom-up") << 500 << 1500 << true;
    }

    void thumbnailIsTheMeanOfEachBlock()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, bottomUp);
        const std::vector<std::uint32_t> pixels = markedPicture(width, height);
        report::CardMaker maker(0.01f, 320);
        maker.start(width, height);
        const int band = 37;
        for (int i = 0; i < (height + band - 1) / band; ++i) {
            const int first = bottomUp ? std::max(0, height - (i + 1) * band) : i * band;
            const int count = bottomUp ? height - i * band - first : std::min(band, height - first);
            maker.addRows(first, count, pixels.data() + std::size_t(first) * std::size_t(width), width);
        }
        const report::CardExtras extras = maker.finish(false);
        QCOMPARE(extras.thumbnailSuffix, QStringLiteral("jpg"));
        const QImage thumbnail = QImage::fromData(extras.thumbnail, "JPEG");
        QVERIFY(!thumbnail.isNull());
        QCOMPARE(thumbnail.width(), extras.thumbnailWidth);
        QCOMPARE(thumbnail.height(), extras.thumbnailHeight);
        QCOMPARE(std::max(thumbnail.width(), thumbnail.height()), std::min(320, std::max(width, height)));
        // Away from colour edges, where JPEG's loss is small; sampling may
        // skip columns, so the expected mean allows a little more there.
        int checked = 0;
        for (int ty = 2; ty < thumbnail.height() - 2; ty += 7) {
            for (int tx = 2; tx < thumbnail.width() - 2; tx += 7) {
                const QColor expected =
                    blockMean(pixels, width, height, thumbnail.width(), thumbnail.height(), tx, ty);
                bool uniform = true;
                for (int dy = -2; dy <= 2 && uniform; ++dy)
                    for (int dx = -2; dx <= 2 && uniform; ++dx)
                        uniform = blockMean(pixels, width, height, thumbnail.width(), thumbnail.height(), tx + dx,
                                            ty + dy) == expected;
                if (!uniform)
                    continue;
                const QColor got = thumbnail.pixelColor(tx, ty);
                QVERIFY2(std::abs(got.red() - expected.red()) <= 12 && std::abs(got.green() - expected.green()) <= 12
                             && std::abs(got.blue() - expected.blue()) <= 12,
                         qPrintable(QStringLiteral("(%1,%2): %3 for %4").arg(tx).arg(ty).arg(got.name(), expected.name())));
                ++checked;
            }
        }
        QVERIFY(checked > 20);
    }

    void objectsAreNumberedAndCounted()
    {
        report::CardMaker maker(0.5f, 200);
        maker.start(1000, 500);
        std::vector<std::uint32_t> row(1000, 0xffffffffu);
        for (int y = 0; y < 500; ++y)
            maker.addRows(y, 1, row.data(), 1000);
        for (std::uint64_t n = 1; n <= report::kNumberedObjects + 5; ++n) {
            measure::LabelledObject object;
            object.number = n;
            object.pixels = 10 * n;
            object.left = std::int64_t(n % 900);
            object.top = std::int64_t(n % 400);
            object.width = object.height = 5;
            object.touchesEdge = n % 3 == 0;
            maker.addObject(object);
        }
        const report::CardExtras extras = maker.finish(true);
        QCOMPARE(extras.thumbnailSuffix, QStringLiteral("svg"));
        QCOMPARE(extras.objectsTouchingEdge, std::uint64_t((report::kNumberedObjects + 5) / 3));
        QCOMPARE(extras.objectAreas.size(), report::kNumberedObjects + 5);
        QCOMPARE(extras.objectAreas[9], 0.5 * 100);
        const QString svg = QString::fromUtf8(extras.thumbnail);
        QVERIFY(svg.startsWith(QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\"")));
        QVERIFY(svg.contains(QStringLiteral("href=\"data:image/jpeg;base64,")));
        QCOMPARE(svg.count(QStringLiteral("<text ")), qsizetype(report::kNumberedObjects));
        QVERIFY(svg.contains(QStringLiteral(">1</text>")));
        QVERIFY(!svg.contains(QStringLiteral(">%1</text>").arg(report::kNumberedObjects + 1)));
    }
};

QTEST_GUILESS_MAIN(CardMakerTest)
#include "card_maker_test.moc"
