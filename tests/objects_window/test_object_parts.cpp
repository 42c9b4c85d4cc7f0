// The Objects window's split of touching objects against the batch program's
// --split-touching on the same drawn picture: the same parts, pixels,
// boxes and parents, and nothing split that the batch program leaves whole.

#include "objects_window/object_parts.h"
#include "tests/batch/program_run.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Two discs of radius `r` whose centres are `gap` apart, black on white.
QImage twoDiscs(int r, int gap)
{
    // The margin is 10 pixels on each side of the pair. For example, r 30 and gap 54 give 134 x
    // 80.
    const int width = 2 * r + gap + 20;
    const int height = 2 * r + 20;
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    const int cy = 10 + r;
    // Both centres lie on the same row. A gap below 2r makes the discs overlap into one dark
    // region.
    for (const int cx : {10 + r, 10 + r + gap})
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    picture.setPixel(x, y, qRgb(0, 0, 0));
    return picture;
}

// The picture is only black or white, so the 128 cut in grey takes exactly the black pixels.
objects_window::PixelFlags darkOf(const QImage& picture)
{
    objects_window::PixelFlags dark(picture.width(), picture.height());
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qGray(picture.pixel(x, y)) < 128)
                dark.set(x, y);
    return dark;
}

// Rows of the batch program's objects CSV as maps of column to text.
QList<QHash<QString, QString>> csvRows(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // SkipEmptyParts drops the empty text after the final newline. Splitting on commas assumes
    // that no field is quoted.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QList<QHash<QString, QString>> rows;
    if (lines.isEmpty())
        return rows;
    const QStringList header = lines.front().split(u',');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(u',');
        QHash<QString, QString> row;
        // A short row leaves its later columns out, and value() then returns an empty string,
        // which fails the comparisons below.
        for (qsizetype c = 0; c < header.size() && c < fields.size(); ++c)
            row.insert(header[c], fields[c]);
        rows.push_back(row);
    }
    return rows;
}

} // namespace

class ObjectPartsTest : public QObject {
    Q_OBJECT

private slots:
    void partsAsTheBatchProgramSplits_data()
    {
        QTest::addColumn<int>("radius");
        QTest::addColumn<int>("gap");
        QTest::addColumn<int>("parts");
        QTest::newRow("two discs overlapping a little") << 30 << 54 << 2;
        QTest::newRow("two discs overlapping deeply") << 25 << 40 << 2;
        // Centres only 6 apart make a shape too nearly round to split, so it stays one part.
        QTest::newRow("two discs nearly one") << 30 << 6 << 1;
    }
    void partsAsTheBatchProgramSplits()
    {
        QFETCH(int, radius);
        QFETCH(int, gap);
        QFETCH(int, parts);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QImage picture = twoDiscs(radius, gap);
        const QString picturePath = folder.filePath("discs.png");
        QVERIFY(picture.save(picturePath));
        const objects_window::PixelFlags dark = darkOf(picture);

        const std::optional<objects_window::FoundObjects> whole = objects_window::findObjects(dark, true);
        QVERIFY(whole);
        // Before splitting, the touching discs must be a single object.
        QCOMPARE(whole->objects.size(), std::size_t(1));
        const std::optional<objects_window::FoundObjects> split =
            objects_window::splitFoundObjects(dark, *whole, objects_window::SplitOptions{});
        QVERIFY(split);
        QCOMPARE(split->objects.size(), std::size_t(parts));
        std::uint64_t pixels = 0;
        for (const objects_window::FoundObject& part : split->objects)
            pixels += part.pixels;
        // Splitting only divides pixels among the parts, so the part sizes must add up to the
        // whole.
        QCOMPARE(pixels, whole->objects.front().pixels);

        const QString csv = folder.filePath("objects.csv");
        const auto run = batch_test::runProgram(
            {"--limit", "128", "--objects", csv, "--split-touching", picturePath});
        // On failure, the program's error output is shown.
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const auto rows = csvRows(csv);
        // Rows are compared by position, so the window and the program must list the parts in the
        // same order.
        QCOMPARE(rows.size(), qsizetype(parts));
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const objects_window::FoundObject& part = split->objects[std::size_t(i)];
            QCOMPARE(rows[i].value("pixels"), QString::number(part.pixels));
            QCOMPARE(rows[i].value("left"), QString::number(part.left));
            QCOMPARE(rows[i].value("top"), QString::number(part.top));
            QCOMPARE(rows[i].value("width"), QString::number(part.width));
            QCOMPARE(rows[i].value("height"), QString::number(part.height));
            QCOMPARE(rows[i].value("hole_pixels"), QString::number(part.holePixels));
            // A parent is checked only when there was a split, since an unsplit object has no
            // parent to match.
            if (parts > 1)
                QCOMPARE(rows[i].value("parent"), QString::number(part.parent));
        }
    }
};

QTEST_GUILESS_MAIN(ObjectPartsTest)
#include "test_object_parts.moc"
