// The thumbnail against a mean computed here, pixel by pixel, from the
// same rows; decoded back with QImage, within JPEG's loss.
#include "report/card_maker.h"

#include <QImage>
#include <QTest>

#include <algorithm>
#include <cmath>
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

// The thumbnail as the means of whole blocks: every pixel of the picture
// added to the thumbnail pixel whose block holds it, RGB rows.
std::vector<double> blockMeans(const std::vector<std::uint32_t>& pixels, int width, int height, int thumbWidth,
                               int thumbHeight)
{
    std::vector<double> sums(std::size_t(thumbWidth) * std::size_t(thumbHeight) * 4, 0.0);
    for (int y = 0; y < height; ++y) {
        const std::int64_t ty = std::int64_t(y) * thumbHeight / height;
        for (int x = 0; x < width; ++x) {
            const std::int64_t tx = std::int64_t(x) * thumbWidth / width;
            const std::uint32_t p = pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            double* sum = sums.data() + (ty * thumbWidth + tx) * 4;
            sum[0] += (p >> 16) & 0xff;
            sum[1] += (p >> 8) & 0xff;
            sum[2] += p & 0xff;
            sum[3] += 1;
        }
    }
    std::vector<double> means(std::size_t(thumbWidth) * std::size_t(thumbHeight) * 3);
    for (std::size_t i = 0; i < std::size_t(thumbWidth) * std::size_t(thumbHeight); ++i)
        for (int c = 0; c < 3; ++c)
            means[i * 3 + std::size_t(c)] = sums[i * 4 + std::size_t(c)] / sums[i * 4 + 3];
    return means;
}

// The thumbnail's RGB rows as the sampling rule says, computed here: each
// thumbnail pixel the mean of the sampledLines rows and columns of its block
// (blocks: the lines x with x * thumb / length == t), rounded to nearest.
// Only rows before `missingFirst` or from `missingEnd` on were given: a
// thumbnail row the mean of its sampled rows given, white with none.
std::vector<std::uint8_t> sampledMeans(const std::vector<std::uint32_t>& pixels, int width, int height,
                                       int thumbWidth, int thumbHeight, int missingFirst = 0, int missingEnd = 0)
{
    const auto samples = [](int length, int thumb, int t) {
        int first = 0;
        while (std::int64_t(first) * thumb / length < t)
            ++first;
        int last = first;
        while (last < length && std::int64_t(last) * thumb / length == t)
            ++last;
        std::int64_t offsets[3];
        const int count = report::sampledLines(last - first, offsets);
        std::vector<int> lines;
        for (int i = 0; i < count; ++i)
            lines.push_back(first + int(offsets[i]));
        return lines;
    };
    std::vector<std::uint8_t> rgb;
    for (int ty = 0; ty < thumbHeight; ++ty) {
        std::vector<int> rows = samples(height, thumbHeight, ty);
        rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int y) { return y >= missingFirst && y < missingEnd; }),
                   rows.end());
        if (rows.empty()) {
            rgb.insert(rgb.end(), std::size_t(thumbWidth) * 3, 255);
            continue;
        }
        for (int tx = 0; tx < thumbWidth; ++tx) {
            const std::vector<int> columns = samples(width, thumbWidth, tx);
            for (int shift : {16, 8, 0}) {
                unsigned sum = 0;
                for (int y : rows)
                    for (int x : columns)
                        sum += (pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] >> shift) & 0xff;
                const auto n = unsigned(rows.size() * columns.size());
                rgb.push_back(std::uint8_t((sum + n / 2) / n));
            }
        }
    }
    return rgb;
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
        report::CardMaker maker(320);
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
        // JPEG keeps the mean of each 16 x 16 block (its unit with halved
        // chroma) well, whatever it does to the edges inside.
        const std::vector<double> expected =
            blockMeans(pixels, width, height, thumbnail.width(), thumbnail.height());
        int checked = 0;
        for (int by = 0; by + 16 <= thumbnail.height(); by += 16) {
            for (int bx = 0; bx + 16 <= thumbnail.width(); bx += 16) {
                double got[3] = {0, 0, 0};
                double want[3] = {0, 0, 0};
                for (int y = by; y < by + 16; ++y) {
                    for (int x = bx; x < bx + 16; ++x) {
                        const QColor colour = thumbnail.pixelColor(x, y);
                        got[0] += colour.red();
                        got[1] += colour.green();
                        got[2] += colour.blue();
                        for (int c = 0; c < 3; ++c)
                            want[c] += expected[(std::size_t(y) * std::size_t(thumbnail.width()) + std::size_t(x)) * 3
                                                + std::size_t(c)];
                    }
                }
                for (int c = 0; c < 3; ++c)
                    QVERIFY2(std::abs(got[c] - want[c]) / 256 <= 8,
                             qPrintable(QStringLiteral("block (%1,%2) channel %3: %4 for %5")
                                            .arg(bx)
                                            .arg(by)
                                            .arg(c)
                                            .arg(got[c] / 256)
                                            .arg(want[c] / 256)));
                ++checked;
            }
        }
        QVERIFY(checked > 20);
    }

    // Up to three lines a block, each in the middle of its third, whatever
    // the block's length: a 6000-pixel row's 480 blocks of 12 or 13 columns
    // give three columns each, never four.
    void blocksAreSampledInTheirThirds_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QList<qint64>>("offsets");
        QTest::newRow("one line") << qint64(1) << QList<qint64>{0};
        QTest::newRow("two lines") << qint64(2) << QList<qint64>{0, 1};
        QTest::newRow("three lines") << qint64(3) << QList<qint64>{0, 1, 2};
        QTest::newRow("four lines") << qint64(4) << QList<qint64>{0, 2, 3};
        QTest::newRow("twelve lines") << qint64(12) << QList<qint64>{2, 6, 10};
        QTest::newRow("thirteen lines") << qint64(13) << QList<qint64>{2, 6, 10};
        QTest::newRow("a long block") << qint64(3000) << QList<qint64>{500, 1500, 2500};
    }

    void blocksAreSampledInTheirThirds()
    {
        QFETCH(qint64, length);
        QFETCH(QList<qint64>, offsets);
        std::int64_t got[3] = {-1, -1, -1};
        const int count = report::sampledLines(length, got);
        QCOMPARE(QList<qint64>(got, got + count), offsets);
    }

    // The thumbnail's bytes are a JPEG of the sampled means exactly, whether
    // the columns' sums are taken row by row (a picture a few times the
    // thumbnail's width) or the samples gathered one by one (a wider one),
    // with bands of any height given in any order (a thumbnail row's
    // samples in one band or split between two), rows whose length is no
    // multiple of four or eight, and rows never given (white where none of
    // a thumbnail row's samples came, the mean of those that came else).
    void thumbnailIsAJpegOfTheSampledMeans_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("band");
        QTest::addColumn<bool>("lastBandFirst");
        QTest::addColumn<int>("missingFirst"); // rows [missingFirst, missingEnd) never given
        QTest::addColumn<int>("missingEnd");
        QTest::newRow("columns summed, 1 MP") << 1224 << 816 << 16 << false << 0 << 0;
        QTest::newRow("columns summed, odd width, bands upward") << 1227 << 301 << 7 << true << 0 << 0;
        QTest::newRow("columns summed, smaller than the thumbnail") << 203 << 97 << 5 << false << 0 << 0;
        QTest::newRow("columns summed, a width four past a multiple of eight") << 1228 << 200 << 3 << false << 0 << 0;
        QTest::newRow("columns summed, rows never given") << 1500 << 900 << 1 << false << 301 << 350;
        QTest::newRow("samples gathered, wide") << 4100 << 90 << 9 << false << 0 << 0;
        QTest::newRow("samples gathered, bands upward") << 3901 << 61 << 1 << true << 0 << 0;
        QTest::newRow("samples gathered, rows never given") << 3950 << 1300 << 1 << true << 603 << 700;
    }

    void thumbnailIsAJpegOfTheSampledMeans()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, band);
        QFETCH(bool, lastBandFirst);
        QFETCH(int, missingFirst);
        QFETCH(int, missingEnd);
        std::vector<std::uint32_t> pixels(std::size_t(width) * std::size_t(height));
        std::uint32_t state = 12345;
        for (std::uint32_t& p : pixels) {
            state = state * 1664525u + 1013904223u;
            p = state; // alpha too: it must not reach the colours
        }
        report::CardMaker maker;
        maker.start(width, height);
        std::vector<int> firsts;
        for (int first = 0; first < height; first += band)
            firsts.push_back(first);
        if (lastBandFirst)
            std::reverse(firsts.begin(), firsts.end());
        for (int first : firsts)
            if (first < missingFirst || first >= missingEnd)
                maker.addRows(first, std::min(band, height - first),
                              pixels.data() + std::size_t(first) * std::size_t(width), width);
        const report::CardExtras extras = maker.finish(false);
        const std::vector<std::uint8_t> want = sampledMeans(pixels, width, height, extras.thumbnailWidth,
                                                            extras.thumbnailHeight, missingFirst, missingEnd);
        QCOMPARE(extras.thumbnail, report::encodeJpeg(want.data(), extras.thumbnailWidth, extras.thumbnailHeight, 75));
    }

    void objectsAreNumberedAndCounted()
    {
        report::CardMaker maker(200);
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
        const report::CardExtras extras = maker.finish(true, 0.5);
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

    // Under a perspective correction each object's area is the sum of its
    // pixels' true areas (here summed pixel by pixel), not the slope given.
    void objectAreasUnderACorrection()
    {
        const auto map = measure::homographyToRectangle({{{100, 80}, {420, 95}, {400, 390}, {90, 360}}}, 50, 50);
        QVERIFY(map);
        report::CardMaker maker(100);
        maker.start(600, 500);
        const QList<QRect> blocks{QRect(10, 10, 40, 30), QRect(500, 400, 60, 90), QRect(250, 200, 1, 1)};
        for (const QRect& block : blocks) {
            measure::LabelledObject object;
            object.pixels = std::uint64_t(block.width() * block.height());
            object.left = block.left();
            object.top = block.top();
            object.width = block.width();
            object.height = block.height();
            for (int y = block.top(); y <= block.bottom(); ++y)
                for (int x = block.left(); x <= block.right(); ++x) {
                    object.sumX += std::uint64_t(x);
                    object.sumY += std::uint64_t(y);
                }
            maker.addObject(object);
        }
        const report::CardExtras extras = maker.finish(false, 0.5, &*map);
        QCOMPARE(extras.objectAreas.size(), std::size_t(blocks.size()));
        for (qsizetype k = 0; k < blocks.size(); ++k) {
            double truth = 0;
            for (int y = blocks[k].top(); y <= blocks[k].bottom(); ++y)
                for (int x = blocks[k].left(); x <= blocks[k].right(); ++x)
                    truth += map->areaOf(x, y, x + 1, y + 1);
            QVERIFY2(std::abs(extras.objectAreas[std::size_t(k)] / truth - 1) < 2e-3,
                     qPrintable(QStringLiteral("%1 against %2").arg(extras.objectAreas[std::size_t(k)]).arg(truth)));
        }
    }
};

QTEST_GUILESS_MAIN(CardMakerTest)
#include "card_maker_test.moc"
