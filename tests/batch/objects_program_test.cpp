/*
 * Runs the batch program with --objects and checks everything it writes against a reference flood
 * fill computed in the test: the objects CSV, the per-picture rows, the marked PNG and the SVG
 * beside it. Seeded masks from fixtureMask are turned into pictures by pictureOf. The expected
 * values come from floodFillObjects, through keptObjects or objectsInside for a region, and are
 * turned into text by expectedLine. ownersOf maps each dark pixel to its object so every pixel of
 * a marked copy can be checked, and readSvg and checkSvg parse and check the SVG. Other tests
 * cover failure paths: truncated pictures, file size limits and full disks, refusals to replace
 * inputs or other outputs, objects sent to standard output, and the settings JSON written beside
 * the CSV.
 */
#include "csv_reader.h"
#include "program_run.h"

#include "measure/calibrated_area.h"
#include "measure/object_csv.h"
#include "tests/measure/flood_fill_objects.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>
#include <QXmlStreamReader>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iterator>
#include <random>

namespace {

using batch_test::Run;
using batch_test::runProgram;
using measure::Connectivity;
using object_reference::Mask;

// The calibration is given to the program as text, and the same values are kept as floats to
// compute the expected areas in the test. Each text and its float must stay equal, or every area
// comparison fails.
const QString kSlope = QStringLiteral("0.1");
const QString kIntercept = QStringLiteral("-2.5");
constexpr float kSlopeValue = 0.1f;
constexpr float kInterceptValue = -2.5f;

// Black and white with every shape the labelling must tell apart: rings
// with islands, corner contacts, specks, objects on the edges, noise.
Mask fixtureMask(int width, int height, unsigned seed)
{
    // The mask starts all light. The size is computed in size_t so that width times height cannot
    // overflow int.
    Mask m{width, height, std::vector<std::uint8_t>(std::size_t(width) * height, 0)};
    // A fixed seed gives the same noise on every run, so a failing row can be reproduced.
    std::mt19937 random(seed);
    // Dense noise at 45 percent dark gives objects of many sizes, including ones joined only at a
    // corner, which is where 4 and 8 connectivity give different results.
    std::bernoulli_distribution isDark(0.45);
    // Writes past the right or bottom edge are dropped, so the fixed shapes below may be cut off
    // in small masks. For example, in a 60 x 40 mask both corner squares start at x = 60 and
    // vanish.
    const auto set = [&](int x, int y) {
        if (x < width && y < height)
            m.dark[std::size_t(y) * width + x] = 1;
    };
    // The noise fills only the left half. The ring starts five columns to the right of it, so the
    // noise never joins the shapes.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
            if (isDark(random))
                set(x, y);
    // A ring with a speck in its hole, on the right half.
    for (int y = 5; y < 25; ++y)
        for (int x = width / 2 + 5; x < width / 2 + 25; ++x)
            if (y == 5 || y == 24 || x == width / 2 + 5 || x == width / 2 + 24)
                set(x, y);
    set(width / 2 + 14, 14);
    // Two squares meeting at a corner, and specks on the right edge.
    for (int d = 0; d < 4; ++d) {
        // The squares cover (w/2+30..33, 30..33) and (w/2+34..37, 34..37). Pixels (33,33) and
        // (34,34) meet only diagonally, so the squares are one object with connectivity 8 and two
        // objects with connectivity 4.
        for (int e = 0; e < 4; ++e) {
            set(width / 2 + 30 + d, 30 + e);
            set(width / 2 + 34 + d, 34 + e);
        }
    }
    // Single pixels every 7 rows on the last column each touch the edge and are 6 rows apart, so
    // each one is its own object under either connectivity.
    for (int y = 0; y < height; y += 7)
        set(width - 1, y);
    return m;
}

// Dark pixels become grey 20 and light ones grey 235. Three checks depend on these values:
// expectedLine's means of 20.000, and the 0xEBEBEB and 0x141414 colours expected on marked copies.
QImage pictureOf(const Mask& m)
{
    QImage image(m.width, m.height, QImage::Format_RGB32);
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x)
            image.setPixel(x, y, m.at(x, y) ? qRgb(20, 20, 20) : qRgb(235, 235, 235));
    return image;
}

// Returns an empty string when the file cannot be opened, so the comparison that follows fails
// with a message instead of stopping the test.
QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Always uses the test slope. Single objects are expected with intercept 0, while a row's summed
// object area is expected with the intercept given on the command line.
QString areaText(float intercept, std::uint64_t pixels)
{
    return QString::fromStdString(measure::formatArea(measure::calibratedArea(kSlopeValue, intercept, pixels), '.'));
}

// Uses the library's own three-decimal formatter, so the rounding matches the program's.
QString number3(double value) { return QString::fromStdString(measure::decimals3(value)); }

// Builds the fields in the order of kObjectsHeader. The centroid is the pixel sum divided by the
// pixel count, for example sumX 30 over 4 pixels gives 7.500. The millimetre perimeter scales the
// pixel perimeter by the square root of the slope, sqrt(0.1) ≈ 0.316 here.
QStringList expectedLine(const QString& file, const measure::LabelledObject& o)
{
    return {file,
            QString::number(o.number),
            QString::number(o.pixels),
            areaText(0.0f, o.pixels),
            QString::number(o.left),
            QString::number(o.top),
            QString::number(o.width),
            QString::number(o.height),
            QString::number(double(o.sumX) / double(o.pixels), 'f', 3),
            QString::number(double(o.sumY) / double(o.pixels), 'f', 3),
            o.touchesEdge ? QStringLiteral("1") : QStringLiteral("0"),
            QString::number(o.holePixels),
            number3(measure::perimeterPx(o.shape)),
            number3(measure::perimeterPx(o.shape) * std::sqrt(double(kSlopeValue))),
            number3(measure::circularity(o.shape, o.pixels)),
            QString::number(o.shape.holes),
            number3(measure::hullAreaPx(o.shape)),
            number3(measure::solidity(o.shape, o.pixels)),
            number3(measure::feretMaxPx(o.shape)),
            // Every dark pixel is grey 20.
            QStringLiteral("20.000"),
            QStringLiteral("20.000"),
            QStringLiteral("20.000")};
}

// The 22 columns the program must write first in the objects file, in the same order that
// expectedLine fills them.
const QStringList kObjectsHeader{QStringLiteral("file"),       QStringLiteral("object"),
                                 QStringLiteral("pixels"),     QStringLiteral("area_mm2"),
                                 QStringLiteral("left"),       QStringLiteral("top"),
                                 QStringLiteral("width"),      QStringLiteral("height"),
                                 QStringLiteral("centroid_x"), QStringLiteral("centroid_y"),
                                 QStringLiteral("touches_edge"), QStringLiteral("hole_pixels"),
                                 QStringLiteral("perimeter_px"), QStringLiteral("perimeter_mm"),
                                 QStringLiteral("circularity"),  QStringLiteral("holes"),
                                 QStringLiteral("hull_area_px"), QStringLiteral("solidity"),
                                 QStringLiteral("feret_max_px"), QStringLiteral("mean_r"),
                                 QStringLiteral("mean_g"),       QStringLiteral("mean_b")};

// The reference fill gives dropped objects the number 0; only the numbered ones are kept, in the
// order the fill returns them.
std::vector<measure::LabelledObject> keptObjects(const Mask& m, Connectivity connectivity, std::uint64_t floor)
{
    std::vector<measure::LabelledObject> kept;
    for (const auto& o : object_reference::floodFillObjects(m, connectivity, floor))
        if (o.number != 0)
            kept.push_back(o);
    return kept;
}

// The objects of the rectangle alone, as if it were the whole picture, kept
// or dropped by the floor, moved to the picture's coordinates.
std::vector<measure::LabelledObject> objectsInside(const Mask& m, const QRect& region, Connectivity connectivity,
                                                   std::uint64_t floor)
{
    // Copies the rectangle row by row from left to right, so each crop pixel sits at index y *
    // width + x. bottom() and right() are inclusive in QRect, which is why the loops use <=.
    Mask cropped{region.width(), region.height(), {}};
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            cropped.dark.push_back(m.at(x, y) ? 1 : 0);
    // The reference labelling sees only the crop, so an object cut by the rectangle's border
    // becomes smaller or splits into parts, and its parts touch the crop's edge.
    std::vector<measure::LabelledObject> objects = object_reference::floodFillObjects(cropped, connectivity, floor);
    for (auto& o : objects) {
        // Moves each object back to picture coordinates, including the first pixel that ownersOf
        // starts its fill from.
        o.left += region.left();
        o.top += region.top();
        o.firstX += region.left();
        o.firstY += region.top();
        // Every pixel's x grew by region.left(), so the sum grows by that offset times the pixel
        // count. For example, 3 pixels in a region starting at x = 100 add 300 to sumX.
        o.sumX += std::uint64_t(region.left()) * o.pixels;
        o.sumY += std::uint64_t(region.top()) * o.pixels;
    }
    return objects;
}

// For each pixel, the index in `objects` of the object it belongs to (-1:
// light), by a flood fill from each object's first pixel. `objects` are
// those of `region` in picture coordinates: the fill stays inside it.
std::vector<int> ownersOf(const Mask& mask, const std::vector<measure::LabelledObject>& objects, Connectivity c,
                          const QRect& region)
{
    // Indexed like mask.dark. Pixels outside the region are never visited, so they stay -1.
    std::vector<int> owner(mask.dark.size(), -1);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The fill starts from the object's first pixel, which is marked as owned before its first
        // neighbour is looked at.
        std::vector<std::pair<int, int>> todo{{int(objects[i].firstX), int(objects[i].firstY)}};
        owner[std::size_t(objects[i].firstY) * mask.width + objects[i].firstX] = int(i);
        while (!todo.empty()) {
            // A pixel is marked when it is pushed, so no pixel enters the stack twice.
            auto [x, y] = todo.back();
            todo.pop_back();
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    // With connectivity 4 the four diagonal steps are skipped. The region check
                    // bounds the fill and also keeps mask.at in range, since every caller passes a
                    // region inside the picture.
                    if ((c == Connectivity::Four && dx != 0 && dy != 0) || !region.contains(nx, ny)
                        || !mask.at(nx, ny))
                        continue;
                    int& o = owner[std::size_t(ny) * mask.width + nx];
                    // The reference objects do not overlap, so a pixel that already has an owner
                    // is one this fill has already reached.
                    if (o < 0) {
                        o = int(i);
                        todo.emplace_back(nx, ny);
                    }
                }
        }
    }
    return owner;
}

// Same fields and order as readSvg collects for each box: left, top, width, height, number.
QList<QStringList> boxesOf(const std::vector<measure::LabelledObject>& objects)
{
    QList<QStringList> boxes;
    for (const auto& o : objects)
        boxes << QStringList{QString::number(o.left), QString::number(o.top), QString::number(o.width),
                             QString::number(o.height), QString::number(o.number)};
    return boxes;
}

// What an SVG beside a marked picture shows, read as XML: each object's
// box and number in its order (from the box's title), the boxes of the
// numbers shown, the numbers shown and those it says are hidden.
struct SvgObjects {
    // Empty when the document was read to its end without error.
    QString error; // the XML reader's, when the document is not well-formed
    QString href;  // the picture it shows
    // Set when any style element appears; checkSvg requires that none does.
    bool styledByCss = false;
    QList<QStringList> boxes; // left, top, width, height, number
    // The rectangles drawn behind shown numbers, in document order, used to check that no two
    // numbers overlap.
    QList<QRectF> labels;
    // The text of each shown number, parallel to labels.
    QStringList shown;
    // The numbers the description lists as hidden.
    QStringList hidden;
};

SvgObjects readSvg(const QString& path)
{
    // Returned with error set when the file cannot be opened, so the caller reports that instead
    // of empty lists.
    SvgObjects svg;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        svg.error = QStringLiteral("cannot open ") + path;
        return svg;
    }
    QXmlStreamReader xml(&file);
    // Empty outside a numbered group. While it is empty, later rects are not taken as number
    // backgrounds and texts are not taken as numbers.
    QString number; // of the object group being read
    // Compiled once for all calls; it captures the digits after "object " at the start of a title.
    static const QRegularExpression title(QStringLiteral(R"(^object (\d+))"));
    while (!xml.atEnd()) {
        // Only start elements matter. readElementText consumes everything up to the matching end
        // element.
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        const auto name = xml.name();
        if (name == QLatin1String("g")) {
            // Each new group starts without a number until its title gives one.
            number.clear();
        } else if (name == QLatin1String("style")) {
            svg.styledByCss = true;
        } else if (name == QLatin1String("image")) {
            svg.href = a.value(QLatin1String("href")).toString();
        } else if (name == QLatin1String("title")) {
            // A title that does not match yields an empty capture, so the group is treated as
            // unnumbered.
            number = title.match(xml.readElementText()).captured(1);
        } else if (name == QLatin1String("desc")) {
            // The description lists hidden numbers after its prefix, separated by ", ". With none
            // listed the split gives one empty string, which checkSvg treats as no numbers.
            svg.hidden = xml.readElementText().remove(QStringLiteral("Numbers hidden: ")).split(QStringLiteral(", "));
        } else if (name == QLatin1String("rect") && a.value(QLatin1String("fill")) == QLatin1String("none")) {
            svg.boxes << QStringList{a.value(QLatin1String("x")).toString(), a.value(QLatin1String("y")).toString(),
                                     a.value(QLatin1String("width")).toString(),
                                     a.value(QLatin1String("height")).toString(), number};
        } else if (name == QLatin1String("rect") && !number.isEmpty()) {
            svg.labels << QRectF(a.value(QLatin1String("x")).toDouble(), a.value(QLatin1String("y")).toDouble(),
                                 a.value(QLatin1String("width")).toDouble(), a.value(QLatin1String("height")).toDouble());
        } else if (name == QLatin1String("text") && !number.isEmpty()) {
            // The text closes the group's label. Clearing the number keeps later rects in the same
            // group from being counted as labels.
            svg.shown << xml.readElementText();
            number.clear();
        }
    }
    // Reading stops at the first XML error, and its message is kept for the caller.
    if (xml.hasError())
        svg.error = xml.errorString();
    return svg;
}

// The SVG shows every kept object's box with its number, drawn by
// presentation attributes, and each number either where it covers no other
// or named as hidden.
void checkSvg(const QString& path, const std::vector<measure::LabelledObject>& kept)
{
    // Fails when the file is missing or is not well-formed XML.
    const SvgObjects svg = readSvg(path);
    QVERIFY2(svg.error.isEmpty(), qPrintable(svg.error));
    // Presentation attributes only: no style element anywhere in the document.
    QVERIFY(!svg.styledByCss);
    // Boxes must match the kept objects one for one, in the same order, numbers included.
    QCOMPARE(svg.boxes, boxesOf(kept));
    // Every pair of number backgrounds is compared, so the cost grows with the square of the
    // number of shown numbers.
    for (qsizetype i = 0; i < svg.labels.size(); ++i)
        for (qsizetype j = i + 1; j < svg.labels.size(); ++j)
            QVERIFY2(!svg.labels[i].intersects(svg.labels[j]),
                     qPrintable(QStringLiteral("numbers %1 and %2 overlap").arg(svg.shown[i], svg.shown[j])));
    // Each shown number must have exactly one background.
    QCOMPARE(svg.labels.size(), svg.shown.size());
    // An empty hidden list splits to a single empty string, which is dropped here so it does not
    // count as a number.
    QStringList all = svg.shown + (svg.hidden == QStringList{QString()} ? QStringList() : svg.hidden);
    // Sorted by value rather than as text, so "10" comes after "9". The comparison then proves
    // each kept number appears once, either shown or hidden.
    std::sort(all.begin(), all.end(), [](const QString& a, const QString& b) { return a.toULongLong() < b.toULongLong(); });
    QStringList numbers;
    for (const auto& o : kept)
        numbers << QString::number(o.number);
    QCOMPARE(all, numbers);
}


// Hidden and system entries are included, so any leftover file in the folder is noticed.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class ObjectsProgramTest : public QObject {
    Q_OBJECT

private slots:
    void objectsAndRowsMatchAFloodFill_data();
    void objectsAndRowsMatchAFloodFill();
    void jsonAndTableCarryTheObjects();
    void markedPicturesShowDroppedObjectsAndNumbers_data();
    void markedPicturesShowDroppedObjectsAndNumbers();
    void objectsOfARegionAreThoseOfTheCroppedPicture_data();
    void objectsOfARegionAreThoseOfTheCroppedPicture();
    void failedPicturesWriteNoObjectLine();
    void aFailedPictureTakesBackTheLinesItWrote_data();
    void aFailedPictureTakesBackTheLinesItWrote();
    void failedMarkedCopyKeepsTheRowAndObjects_data();
    void failedMarkedCopyKeepsTheRowAndObjects();
    void usageErrors_data();
    void usageErrors();
    void outputsNeverReplaceWhatTheRunMustKeep_data();
    void outputsNeverReplaceWhatTheRunMustKeep();
    void objectsGoToStandardOutput();
    void aFailedObjectsFileSaysTheSystemsWords_data();
    void aFailedObjectsFileSaysTheSystemsWords();
    void settingsFileRecordsHowTheObjectsWereFound();
};

void ObjectsProgramTest::objectsAndRowsMatchAFloodFill_data()
{
    // Each row gives a picture format, a connectivity, the floor options passed to the program,
    // and the floor in pixels that the reference fill should use.
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("connectivity");
    QTest::addColumn<QStringList>("floorOptions");
    QTest::addColumn<quint64>("floorPixels");

    // With no floor every object is kept and the object area must equal the dark area.
    QTest::newRow("png, 8, no floor") << "png" << 8 << QStringList() << quint64(0);
    QTest::newRow("png, 4, no floor") << "png" << 4 << QStringList() << quint64(0);
    // A bottom-up BMP: the rows come last first.
    QTest::newRow("bmp, 8, pixel floor") << "bmp" << 8 << QStringList{"--min-object-pixels", "3"} << quint64(3);
    QTest::newRow("bmp, 4, no floor") << "bmp" << 4 << QStringList() << quint64(0);
    // 0.1 mm2 per pixel: 0.45 mm2 is reached at 5 pixels.
    QTest::newRow("png, 4, area floor") << "png" << 4 << QStringList{"--min-object-area", "0.45"} << quint64(5);
    // 0.2 mm² alone would be reached at 2 pixels. --min-object-pixels 4 is the larger floor, so
    // the reference uses 4.
    QTest::newRow("both floors, the larger wins")
        << "png" << 8 << QStringList{"--min-object-area", "0.2", "--min-object-pixels", "4"} << quint64(4);
}

void ObjectsProgramTest::objectsAndRowsMatchAFloodFill()
{
    QFETCH(QString, suffix);
    QFETCH(int, connectivity);
    QFETCH(QStringList, floorOptions);
    QFETCH(quint64, floorPixels);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Tall enough for several bands of rows (a band is about half a megabyte).
    const std::vector<Mask> masks{fixtureMask(420, 700, 1), fixtureMask(90, 110, 2)};
    // A name that needs quoting, so both files prove the same texts as the rows.
    const QStringList names{QStringLiteral("leaf, one.") + suffix, QStringLiteral("leaf2.") + suffix};
    // Two pictures in one run check that lines of different pictures come in command-line order
    // and never mix.
    QStringList arguments{"--format", "csv", "--limit", "128", "--slope", kSlope, "--intercept", kIntercept,
                          "--objects", dir.filePath("objects.csv"), "--connectivity", QString::number(connectivity)};
    arguments << floorOptions;
    for (int i = 0; i < 2; ++i) {
        QVERIFY(pictureOf(masks[i]).save(dir.filePath(names[i])));
        arguments << dir.filePath(names[i]);
    }
    const Run run = runProgram(arguments);
    QVERIFY_STATUS(run, 0);

    const auto rows = readCsv(run.out);
    QVERIFY(rows);
    // The objects file is parsed with the same CSV reader as the rows, so quoting of the first
    // name is checked in both.
    const auto objectLines = readCsv(readText(dir.filePath("objects.csv")));
    QVERIFY2(objectLines, qPrintable(readText(dir.filePath("objects.csv"))));
    QCOMPARE(objectLines->at(0), kObjectsHeader);
    const QStringList header = rows->at(0);
    const int objectsColumn = int(header.indexOf(QStringLiteral("objects")));
    // The three object columns come after the version column and sit next to each other.
    QVERIFY(objectsColumn > int(header.indexOf(QStringLiteral("version"))));
    QCOMPARE(header.mid(objectsColumn, 3),
             (QStringList{QStringLiteral("objects"), QStringLiteral("object_pixels"), QStringLiteral("object_area_mm2")}));

    const Connectivity c = connectivity == 4 ? Connectivity::Four : Connectivity::Eight;
    // The objects file holds the objects of both pictures one after the other, so a single running
    // line index crosses from the first picture into the second.
    qsizetype line = 1;
    for (int i = 0; i < 2; ++i) {
        const QString file = dir.filePath(names[i]);
        const std::vector<measure::LabelledObject> want = keptObjects(masks[i], c, floorPixels);
        std::uint64_t pixels = 0, dark = 0;
        for (const auto& o : want) {
            QVERIFY(line < objectLines->size());
            QCOMPARE(objectLines->at(line++), expectedLine(file, o));
            pixels += o.pixels;
        }
        for (std::uint8_t d : masks[i].dark)
            dark += d;
        const QStringList row = rows->at(i + 1);
        QCOMPARE(row.at(0), file);
        // The row's object count and pixel sum are those of the reference's kept objects, and the
        // row's area is computed with the command-line intercept.
        QCOMPARE(row.at(objectsColumn), QString::number(want.size()));
        QCOMPARE(row.at(objectsColumn + 1), QString::number(pixels));
        QCOMPARE(row.at(objectsColumn + 2), areaText(kInterceptValue, pixels));
        // The floor never changes the dark count; without it the objects are the dark area.
        QCOMPARE(row.at(int(header.indexOf(QStringLiteral("dark_pixels")))), QString::number(dark));
        if (floorPixels == 0)
            QCOMPARE(row.at(objectsColumn + 2), row.at(int(header.indexOf(QStringLiteral("dark_area_mm2")))));
    }
    // No lines are left over after the last picture's objects.
    QCOMPARE(line, objectLines->size());
}

void ObjectsProgramTest::jsonAndTableCarryTheObjects()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Mask mask = fixtureMask(60, 40, 3);
    QVERIFY(pictureOf(mask).save(dir.filePath("a.png")));
    const auto kept = keptObjects(mask, Connectivity::Eight, 0);

    // One picture in JSON: the output is an array with one object per picture.
    const Run json = runProgram({"--format", "json", "--limit", "128", "--objects", dir.filePath("o.csv"),
                                 dir.filePath("a.png")});
    QVERIFY_STATUS(json, 0);
    const QJsonArray rows = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.at(0).toObject();
    // toInteger reads the count as a whole number, so the count cannot be written as a fractional
    // number.
    QCOMPARE(row.value("objects").toInteger(), qint64(kept.size()));
    QVERIFY(row.value("object_area_mm2").isDouble());
    // QJsonObject sorts its keys: the order is checked on the text.
    QVERIFY(json.out.indexOf("\"version\"") < json.out.indexOf("\"objects\""));
    QVERIFY(json.out.indexOf("\"objects\"") < json.out.indexOf("\"object_pixels\""));
    QVERIFY(json.out.indexOf("\"object_pixels\"") < json.out.indexOf("\"object_area_mm2\""));

    const Run table = runProgram({"--limit", "128", "--objects", dir.filePath("o.csv"), dir.filePath("a.png")});
    QVERIFY_STATUS(table, 0);
    // Table output without blank lines: one line for provenance, one for headings, one per
    // picture.
    const QStringList lines = table.out.split(u'\n', Qt::SkipEmptyParts);
    // The provenance line, the column heads, the picture.
    QCOMPARE(lines.size(), 3);
    // The objects column comes last, right after the dark pixels column.
    QVERIFY(lines[1].endsWith(QLatin1String("Dark pixels  Objects")));
    QVERIFY2(lines[2].endsWith(QStringLiteral(" %1").arg(kept.size())), qPrintable(lines[2]));

    // Without --objects the rows are as before.
    const Run plain = runProgram({"--format", "csv", "--limit", "128", dir.filePath("a.png")});
    QVERIFY_STATUS(plain, 0);
    // The first CSV line is the header, and without --objects no heading contains "object".
    QVERIFY(!plain.out.section(u'\n', 0, 0).contains(QLatin1String("object")));
}

void ObjectsProgramTest::markedPicturesShowDroppedObjectsAndNumbers_data()
{
    // Each row gives a file name, a connectivity and a floor in pixels.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("connectivity");
    QTest::addColumn<quint64>("floor");
    // Floor 3 drops single pixels and pairs, so both magenta and green appear.
    QTest::newRow("png, 8, floor 3") << "scan.png" << 8 << quint64(3);
    QTest::newRow("bmp, 4, floor 4") << "scan.bmp" << 4 << quint64(4);
    // Floor 40 drops every speck and leaves only larger objects numbered.
    QTest::newRow("png, 8, floor above the tallest speck") << "scan.png" << 8 << quint64(40);
    // XML 1.0 forbids most control characters even as references; '&', '<'
    // and '#' must be escaped, and '#' and '%' cut a link short.
    QTest::newRow("a name with a control character and markup") << "sc\x01" "an&<#%.png" << 8 << quint64(3);
}

void ObjectsProgramTest::markedPicturesShowDroppedObjectsAndNumbers()
{
    // The file name may contain characters that must be escaped in the SVG and percent-encoded in
    // its link.
    QFETCH(QString, name);
    QFETCH(int, connectivity);
    QFETCH(quint64, floor);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Mask mask = fixtureMask(300, 600, 4); // several bands
    // The image format is passed explicitly from the file name's suffix rather than left for Qt to
    // work out.
    QVERIFY(pictureOf(mask).save(dir.filePath(name), QFileInfo(name).suffix().toUpper().toLatin1().constData()));
    // The floor is given in pixels so the reference fill uses the same number.
    const Run run = runProgram({"--limit", "128", "--objects", dir.filePath("o.csv"), "--connectivity",
                                QString::number(connectivity), "--min-object-pixels", QString::number(floor),
                                "--marked", dir.filePath("marked"), dir.filePath(name)});
    QVERIFY_STATUS(run, 0);

    const Connectivity c = connectivity == 4 ? Connectivity::Four : Connectivity::Eight;
    // The reference keeps dropped objects too, numbered 0, so their pixels can be checked for
    // magenta.
    const auto all = object_reference::floodFillObjects(mask, c, floor);
    // Which object each dark pixel belongs to, by a flood fill in the test.
    const std::vector<int> owner = ownersOf(mask, all, c, QRect(0, 0, mask.width, mask.height));
    // The marked copy is named after the whole input name with ".marked.png" added, inside the
    // --marked folder.
    const QImage marked(dir.filePath("marked/" + name + ".marked.png"));
    QCOMPARE(marked.size(), QSize(mask.width, mask.height));
    int dropped = 0;
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x) {
            // Alpha is masked off so only the colour is compared.
            const QRgb pixel = marked.pixel(x, y) & 0xFFFFFFu;
            const int o = owner[std::size_t(y) * mask.width + x];
            // Light pixels keep the picture's grey 235, pixels of dropped objects turn magenta,
            // and pixels of kept objects turn green.
            if (o < 0) {
                QCOMPARE(pixel, QRgb(0xEBEBEB));
            } else if (all[std::size_t(o)].number == 0) {
                QCOMPARE(pixel, QRgb(0xFF00FF));
                ++dropped;
            } else {
                QCOMPARE(pixel, QRgb(0x008000));
            }
        }
    // At least one dropped object must be seen, otherwise the magenta check would have proved
    // nothing.
    QVERIFY(dropped > 0);

    // The SVG beside it: the PNG (a link to it, percent-encoded), then each
    // kept object's box and number.
    const QString svg = dir.filePath("marked/" + name + ".marked.svg");
    // Only kept objects get a box and a number.
    checkSvg(svg, keptObjects(mask, c, floor));
    // The link is decoded before comparing, so characters such as '#' and '%' must have been
    // percent-encoded to survive as part of the name.
    QCOMPARE(QUrl::fromPercentEncoding(readSvg(svg).href.toUtf8()), name + ".marked.png");
}

void ObjectsProgramTest::objectsOfARegionAreThoseOfTheCroppedPicture_data()
{
    // Each row gives a format, a connectivity, a floor in pixels, and a region as x, y, width,
    // height.
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("connectivity");
    QTest::addColumn<quint64>("floor");
    QTest::addColumn<QRect>("region");
    // The picture is 420 x 700: noise on the left half, a ring around a
    // speck at 215..234 x 5..24, squares meeting at a corner at 240..247 x
    // 30..37, specks on the last column.
    QTest::newRow("png, 8, cutting the noise and the ring") << "png" << 8 << quint64(0) << QRect(100, 10, 300, 600);
    // Bottom-up: the region's last row comes first.
    QTest::newRow("bmp, 4, cutting the noise and the ring") << "bmp" << 4 << quint64(0) << QRect(100, 10, 300, 600);
    // x from 150 to 419 reaches the last column, so the edge specks are inside, and y starts at
    // the top row.
    QTest::newRow("png, 8, floor, from the top row to the last column")
        << "png" << 8 << quint64(3) << QRect(150, 0, 270, 650);
    // Rows 300 to 419 across the full width: the noise objects are cut at the top and bottom of
    // the strip.
    QTest::newRow("bmp, 8, floor, a strip in the middle") << "bmp" << 8 << quint64(5) << QRect(0, 300, 420, 120);
    // A single row, 401: with connectivity 4 each object is one horizontal run, and runs of one
    // pixel are dropped by floor 2.
    QTest::newRow("png, 4, floor, one pixel high") << "png" << 4 << quint64(2) << QRect(0, 401, 420, 1);
    // The region covers the whole picture, so the results must equal those of a run without a
    // region.
    QTest::newRow("png, 4, floor, the whole picture") << "png" << 4 << quint64(2) << QRect(0, 0, 420, 700);
}

// With a region, the rectangle is the objects' whole world: they are the
// objects of the picture cropped to it, in the picture's coordinates, and
// only inside it are dropped ones painted on the marked picture.
void ObjectsProgramTest::objectsOfARegionAreThoseOfTheCroppedPicture()
{
    QFETCH(QString, suffix);
    QFETCH(int, connectivity);
    QFETCH(quint64, floor);
    QFETCH(QRect, region);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Mask mask = fixtureMask(420, 700, 7); // several bands
    // The suffix picks the encoder, so a BMP row stores its rows bottom-up.
    const QString picture = dir.filePath("scan.") + suffix;
    QVERIFY(pictureOf(mask).save(picture));
    // The region is written in the same form the program echoes in the row's region column.
    const QString regionText =
        QStringLiteral("%1,%2,%3,%4").arg(region.x()).arg(region.y()).arg(region.width()).arg(region.height());
    const Run run = runProgram({"--format", "csv", "--limit", "128", "--slope", kSlope, "--intercept", kIntercept,
                                "--region", regionText, "--objects", dir.filePath("o.csv"), "--connectivity",
                                QString::number(connectivity), "--min-object-pixels", QString::number(floor),
                                "--marked", dir.filePath("marked"), picture});
    QVERIFY_STATUS(run, 0);

    const Connectivity c = connectivity == 4 ? Connectivity::Four : Connectivity::Eight;
    // The expected objects are those of the crop, cut objects included, shifted back to picture
    // coordinates.
    const std::vector<measure::LabelledObject> all = objectsInside(mask, region, c, floor);
    std::vector<measure::LabelledObject> kept;
    std::copy_if(all.begin(), all.end(), std::back_inserter(kept), [](const auto& o) { return o.number != 0; });
    const auto lines = readCsv(readText(dir.filePath("o.csv")));
    QVERIFY(lines);
    // The objects file holds a header and exactly one line per kept object.
    QCOMPARE(lines->size(), qsizetype(kept.size() + 1));
    std::uint64_t pixels = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        QCOMPARE(lines->at(qsizetype(i) + 1), expectedLine(picture, kept[i]));
        pixels += kept[i].pixels;
    }

    const auto rows = readCsv(run.out);
    QVERIFY(rows);
    QCOMPARE(rows->size(), 2);
    const QStringList header = rows->at(0);
    // Looks each value up by its column name, so the test does not depend on where the column
    // sits.
    const auto field = [&](const char* name) { return rows->at(1).at(header.indexOf(QLatin1String(name))); };
    QCOMPARE(field("region"), regionText);
    QCOMPARE(field("objects"), QString::number(kept.size()));
    QCOMPARE(field("object_pixels"), QString::number(pixels));
    QCOMPARE(field("object_area_mm2"), areaText(kInterceptValue, pixels));
    std::uint64_t dark = 0;
    // The dark count covers only pixels inside the region, with right and bottom inclusive.
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            dark += mask.at(x, y) ? 1 : 0;
    QCOMPARE(field("dark_pixels"), QString::number(dark));
    // Without a floor every dark pixel in the region belongs to some object, so the pixel and area
    // totals must match the dark ones.
    if (floor == 0) {
        QCOMPARE(pixels, dark);
        QCOMPARE(field("object_area_mm2"), field("dark_area_mm2"));
    }

    // The fill is bounded by the region, so only pixels inside it get an owner.
    const std::vector<int> owner = ownersOf(mask, all, c, region);
    const QImage marked(dir.filePath("marked/scan." + suffix + ".marked.png"));
    QCOMPARE(marked.size(), QSize(mask.width, mask.height));
    int dropped = 0, wrong = 0;
    QString firstWrong;
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x) {
            const int o = owner[std::size_t(y) * mask.width + x];
            // Outside the region every pixel keeps the colour pictureOf gave it: dark ones grey
            // 20, light ones grey 235.
            QRgb want = mask.at(x, y) ? 0x141414 : 0xEBEBEB; // outside the region: as it was
            if (o >= 0 && all[std::size_t(o)].number == 0) {
                want = 0xFF00FF;
                ++dropped;
            } else if (o >= 0) {
                want = 0x008000;
            }
            const QRgb pixel = marked.pixel(x, y) & 0xFFFFFFu;
            // Counts every wrong pixel but records only the first, so one failure does not produce
            // thousands of messages.
            if (pixel != want && wrong++ == 0)
                firstWrong = QStringLiteral("(%1, %2): %3, not %4").arg(x).arg(y).arg(pixel, 6, 16).arg(want, 6, 16);
        }
    QVERIFY2(wrong == 0, qPrintable(QStringLiteral("%1 pixels wrong, first %2").arg(wrong).arg(firstWrong)));
    // Only with a floor is something guaranteed to be dropped.
    if (floor > 0)
        QVERIFY(dropped > 0);
    // Each kept object's box in the SVG is in picture coordinates and inside the region.
    checkSvg(dir.filePath("marked/scan." + suffix + ".marked.svg"), kept);
}

void ObjectsProgramTest::failedPicturesWriteNoObjectLine()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 400 x 700 spans several bands, so part of the picture is labelled before the cut is reached.
    const Mask mask = fixtureMask(400, 700, 5);
    QVERIFY(pictureOf(mask).save(dir.filePath("good.bmp")));
    QFile good(dir.filePath("good.bmp"));
    QVERIFY(good.open(QIODevice::ReadOnly));
    const QByteArray bytes = good.readAll();
    // Cut in the middle of its pixels: some bands were labelled before it failed.
    QCOMPARE(bytes.mid(22, 4), QByteArray::fromHex("bc020000")); // stored bottom-up: height 700, not -700
    QFile cut(dir.filePath("cut.bmp"));
    QVERIFY(cut.open(QIODevice::WriteOnly));
    // Keeping half the bytes leaves the header whole and cuts the pixel data.
    cut.write(bytes.left(bytes.size() / 2));
    cut.close();

    // The cut picture comes first, so any of its lines would stand before good.bmp's lines.
    const Run run = runProgram({"--format", "csv", "--limit", "128", "--objects", dir.filePath("o.csv"),
                                dir.filePath("cut.bmp"), dir.filePath("good.bmp")});
    // One failed picture makes the whole run exit 1, while the other picture is still measured.
    QVERIFY_STATUS(run, 1);
    QVERIFY(run.err.contains(QLatin1String("cut.bmp")));
    const auto lines = readCsv(readText(dir.filePath("o.csv")));
    QVERIFY(lines);
    const auto kept = keptObjects(mask, Connectivity::Eight, 0);
    // The file holds the header and good.bmp's objects only. The first field of every line is
    // good.bmp.
    QCOMPARE(lines->size(), qsizetype(kept.size() + 1));
    for (qsizetype i = 1; i < lines->size(); ++i)
        QCOMPARE(lines->at(i).at(0), dir.filePath("good.bmp"));
}

void ObjectsProgramTest::aFailedPictureTakesBackTheLinesItWrote_data()
{
    // Each row gives the picture order and the number of parallel jobs.
    QTest::addColumn<QStringList>("pictures");
    QTest::addColumn<QString>("jobs");
    // The failing picture is put first, between the others, and last, each with one or two jobs.
    QTest::newRow("failing first, one job") << QStringList{"cut", "good", "other"} << "1";
    QTest::newRow("failing between, one job") << QStringList{"good", "cut", "other"} << "1";
    QTest::newRow("failing between, two jobs") << QStringList{"good", "cut", "other"} << "2";
    QTest::newRow("failing last, two jobs") << QStringList{"good", "other", "cut"} << "2";
}

// A picture whose turn has come writes its lines straight into the objects
// file once they outgrow memory; failing after that, it must take them back:
// the file holds the same bytes as a run without it.
void ObjectsProgramTest::aFailedPictureTakesBackTheLinesItWrote()
{
    QFETCH(QStringList, pictures);
    QFETCH(QString, jobs);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // About 10,000 objects in the half that is read, over a megabyte of
    // lines: a PNG, whose rows come top-down, so its objects are reported
    // (and written) before it fails.
    QVERIFY(pictureOf(fixtureMask(1000, 600, 7)).save(dir.filePath("cut.png")));
    // The other two pictures are BMPs and are never cut.
    QVERIFY(pictureOf(fixtureMask(400, 300, 8)).save(dir.filePath("good.bmp")));
    QVERIFY(pictureOf(fixtureMask(1000, 300, 9)).save(dir.filePath("other.bmp")));
    QFile whole(dir.filePath("cut.png"));
    QVERIFY(whole.open(QIODevice::ReadWrite));
    QVERIFY(whole.resize(whole.size() / 2)); // its decoding fails half way
    whole.close();

    // --objects comes last in the shared options, so each list adds its own file name right after
    // it.
    const QStringList options{"--format", "csv", "--jobs", jobs, "--limit", "128", "--connectivity", "4", "--objects"};
    QStringList withCut = options + QStringList{dir.filePath("with.csv")};
    QStringList without = options + QStringList{dir.filePath("without.csv")};
    // The run without the cut picture keeps the others in the same order, so its file is the
    // expected result byte for byte.
    for (const QString& name : pictures) {
        withCut << dir.filePath(name + (name == "cut" ? ".png" : ".bmp"));
        if (name != "cut")
            without << dir.filePath(name + ".bmp");
    }
    const Run failing = runProgram(withCut);
    QVERIFY_STATUS(failing, 1);
    QVERIFY(failing.err.contains(QLatin1String("cut.png")));
    // The reference run must succeed: it has no cut picture.
    QVERIFY_STATUS(runProgram(without), 0);
    const QString expected = readText(dir.filePath("without.csv"));
    // The reference must hold thousands of lines, so the byte comparison covers a large file and
    // not an almost empty one.
    QVERIFY(expected.count(u'\n') > 10000);
    // The whole file is compared, so a leftover line from cut.png, or a line out of order, fails
    // the test.
    QCOMPARE(readText(dir.filePath("with.csv")), expected);
}

void ObjectsProgramTest::failedMarkedCopyKeepsTheRowAndObjects_data()
{
    // Each row gives how the marked copy is made to fail, whether --overwrite is passed, the
    // floor, the region, and the error text expected.
    QTest::addColumn<bool>("svgTakenByAFolder"); // else the file size limit stops the PNG
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<quint64>("floor");
    QTest::addColumn<QRect>("region"); // none when null
    QTest::addColumn<QString>("reason");
    // The system's own words for a file that is too large, in the local encoding, as the program
    // is expected to report them.
    const QString tooLarge = QStringLiteral("scan.png.marked.png: ") + QString::fromLocal8Bit(std::strerror(EFBIG));
    // The SVG's name is taken by a folder, and without --overwrite the run does not touch it.
    QTest::newRow("svg name taken") << true << false << quint64(0) << QRect()
                                    << "scan.png.marked.svg already exists; not overwritten";
    // Even with --overwrite a folder is not replaced.
    QTest::newRow("svg name taken by what --overwrite does not replace")
        << true << true << quint64(3) << QRect() << "scan.png.marked.svg is not a regular file; not replaced";
    // A 64 KiB file size limit stops the noisy PNG part way.
    QTest::newRow("png too large") << false << false << quint64(0) << QRect() << tooLarge;
    // Floor 3 drops the two small squares, so rows are held to paint them before the PNG fails.
    QTest::newRow("png too large from the rows held for the floor") << false << false << quint64(3) << QRect()
                                                                   << tooLarge;
    // A region from (40,30), 560 x 400 wide: the squares at (50,50), (300,100) and (450,300) and
    // part of the right strip are inside it, while (10,450) is outside.
    QTest::newRow("png too large, held rows, region") << false << true << quint64(3) << QRect(40, 30, 560, 400)
                                                      << tooLarge;
}

// The marked copy is extra, SVG included: when any of it cannot be written it
// is given up, nothing of it stays, and it fails on its own line, while the
// picture's row and objects stand.
void ObjectsProgramTest::failedMarkedCopyKeepsTheRowAndObjects()
{
    QFETCH(bool, svgTakenByAFolder);
    QFETCH(bool, overwrite);
    QFETCH(quint64, floor);
    QFETCH(QRect, region);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Light noise, which no PNG compresses below the file size limit, around
    // a few dark squares and specks: a short objects file.
    const int width = 600, height = 500;
    // The dark shapes are squares and strips. The strip at x 590 runs the full height and touches
    // the edge.
    Mask mask{width, height, std::vector<std::uint8_t>(std::size_t(width) * height, 0)};
    // With floor 3, the 2-pixel square at (450,300) and the 1-pixel square at (10,450) are
    // dropped, which leaves three kept objects.
    for (const QRect& square : {QRect(50, 50, 40, 40), QRect(300, 100, 60, 80), QRect(450, 300, 2, 1),
                                QRect(10, 450, 1, 1), QRect(590, 0, 10, 500)})
        for (int y = square.top(); y <= square.bottom(); ++y)
            for (int x = square.left(); x <= square.right(); ++x)
                mask.dark[std::size_t(y) * width + x] = 1;
    QImage image(width, height, QImage::Format_RGB32);
    // Seeded light noise from 200 to 255 in each channel: each of these pixels is light, yet the
    // picture compresses poorly.
    std::mt19937 random(8);
    std::uniform_int_distribution<int> light(200, 255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, mask.at(x, y) ? qRgb(20, 20, 20) : qRgb(light(random), light(random), light(random)));
    const QString picture = dir.filePath("scan.png");
    QVERIFY(image.save(picture));
    const QString marked = dir.filePath("marked");
    // For the SVG case, a folder is made at the SVG's own path, inside the marked folder.
    QVERIFY(QDir().mkpath(svgTakenByAFolder ? marked + "/scan.png.marked.svg" : marked));

    QStringList arguments{"--format", "csv", "--limit", "128", "--slope", kSlope, "--intercept", kIntercept,
                          "--objects", dir.filePath("o.csv"), "--min-object-pixels", QString::number(floor),
                          "--marked", marked};
    if (overwrite)
        arguments << "--overwrite";
    // Without a region the reference labels the whole picture.
    const QRect area = region.isNull() ? QRect(0, 0, width, height) : region;
    if (!region.isNull())
        arguments << "--region"
                  << QStringLiteral("%1,%2,%3,%4").arg(region.x()).arg(region.y()).arg(region.width()).arg(region.height());
    QProcess process;
    if (!svgTakenByAFolder) {
        // In the child only: ignoring SIGXFSZ makes a write past the 64 KiB limit fail with EFBIG
        // instead of killing the process.
        process.setChildProcessModifier([] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    // The picture is appended to the arguments, after all the options.
    process.start(batch_test::kProgram, arguments << picture);
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(process.exitCode() == 1, qPrintable(err));
    QVERIFY2(err.contains(reason), qPrintable(err));
    // Only one line goes to standard error: the marked copy's own failure.
    QCOMPARE(err.trimmed().count(u'\n'), 0);

    std::vector<measure::LabelledObject> kept;
    for (const auto& o : objectsInside(mask, area, Connectivity::Eight, floor))
        if (o.number != 0)
            kept.push_back(o);
    // At least three kept objects, so the object lines prove more than one case. Without a region,
    // or with floor 0, more are kept.
    QVERIFY(kept.size() >= 3);
    const auto rows = readCsv(QString::fromUtf8(process.readAllStandardOutput()));
    QVERIFY(rows);
    QCOMPARE(rows->size(), 2);
    const auto field = [&](const char* name) { return rows->at(1).at(rows->at(0).indexOf(QLatin1String(name))); };
    // An empty error column means the picture's row stands as measured.
    QCOMPARE(field("error"), QString());
    QCOMPARE(field("objects"), QString::number(kept.size()));
    const auto lines = readCsv(readText(dir.filePath("o.csv")));
    QVERIFY(lines);
    QCOMPARE(lines->size(), qsizetype(kept.size() + 1));
    for (std::size_t i = 0; i < kept.size(); ++i)
        QCOMPARE(lines->at(qsizetype(i) + 1), expectedLine(picture, kept[i]));

    // Nothing of the marked copy remains: the folder is empty, or holds only the folder the test
    // made, itself still empty.
    QCOMPARE(entriesOf(marked), svgTakenByAFolder ? QStringList{"scan.png.marked.svg"} : QStringList());
    if (svgTakenByAFolder)
        QCOMPARE(entriesOf(marked + "/scan.png.marked.svg"), QStringList());
}

void ObjectsProgramTest::usageErrors_data()
{
    // Each row gives the arguments placed before the picture and the message expected on standard
    // error.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    // Connectivity and floors mean nothing without --objects and are refused.
    QTest::newRow("connectivity alone") << QStringList{"--connectivity", "4"} << "--connectivity goes with --objects";
    QTest::newRow("floor alone") << QStringList{"--min-object-pixels", "4"} << "--min-object-pixels goes with --objects";
    // Only 4 and 8 are accepted.
    QTest::newRow("connectivity 6") << QStringList{"--objects", "o.csv", "--connectivity", "6"}
                                    << "--connectivity takes 4 or 8, not '6'";
    // A negative count, or trailing text, is not a whole number.
    QTest::newRow("negative pixels") << QStringList{"--objects", "o.csv", "--min-object-pixels", "-1"}
                                     << "--min-object-pixels takes a whole number";
    QTest::newRow("pixels with text") << QStringList{"--objects", "o.csv", "--min-object-pixels", "4x"}
                                      << "--min-object-pixels takes a whole number";
    // The area needs a dot as its decimal sign, and must be finite.
    QTest::newRow("comma area") << QStringList{"--objects", "o.csv", "--min-object-area", "0,5"}
                                << "--min-object-area takes an area";
    QTest::newRow("infinite area") << QStringList{"--objects", "o.csv", "--min-object-area", "inf"}
                                   << "--min-object-area takes an area";
    QTest::newRow("empty file name") << QStringList{"--objects", ""} << "--objects needs a file name";
    // A file in a folder that does not exist is refused before anything is measured.
    QTest::newRow("unwritable file") << QStringList{"--objects", "/no/such/folder/o.csv"} << "cannot write /no/such/folder/o.csv";
}

void ObjectsProgramTest::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(pictureOf(fixtureMask(80, 60, 6)).save(dir.filePath("a.png")));
    // The picture is valid, so the only reason to fail is the arguments.
    const Run run = runProgram(arguments << dir.filePath("a.png"));
    // Usage errors exit 2 and write nothing to standard output.
    QVERIFY_STATUS(run, 2);
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
}

namespace {

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    // Empty when the file cannot be opened, as for a missing file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The program in `folder`, its standard output to `outputFile` when given.
Run runIn(const QString& folder, const QStringList& arguments, const QString& outputFile = QString())
{
    // The working directory lets the tests use relative names, which the program must echo back as
    // they were given.
    QProcess process;
    process.setWorkingDirectory(folder);
    // With a file given, standard output goes there, so /dev/stdout in the child refers to that
    // file.
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile);
    process.start(batch_test::kProgram, arguments);
    // Same result shape as runProgram, so QVERIFY_STATUS works on it.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return {-1, QString(), QStringLiteral("did not finish normally")};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Every file and link below `folder`, links by their own name.
QStringList treeOf(const QString& folder)
{
    QStringList names;
    // QDirIterator does not follow symbolic links here, so each link is listed by its own name and
    // a link to a folder is not entered.
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(folder).relativeFilePath(it.next());
    // Sorted, so two listings compare equal regardless of the order the system returns entries in.
    names.sort();
    return names;
}

} // namespace

void ObjectsProgramTest::outputsNeverReplaceWhatTheRunMustKeep_data()
{
    // Each row gives the arguments, the exit status expected, the message part expected, and a
    // file whose bytes must not change.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("kept"); // a file whose bytes must stay as they were
    // A picture named where the objects file should be: the next name is then taken as the only
    // input.
    QTest::newRow("a scan taken for FILE (its name forgotten)")
        << QStringList{"--objects", "plate_1.jpg", "plate_2.png"} << 2
        << "--objects plate_1.jpg: a picture; never replaced" << "plate_1.jpg";
    // notes.txt is both the objects file and an input, which --overwrite does not allow.
    QTest::newRow("an input, even with --overwrite")
        << QStringList{"--overwrite", "--objects", "notes.txt", "plate_2.png", "notes.txt"} << 2
        << "--objects notes.txt: the run reads it as an input; never replaced" << "notes.txt";
    // A symbolic link whose target is an input.
    QTest::newRow("a link to an input") << QStringList{"--overwrite", "--objects", "to-input.csv", "notes.txt"} << 2
                                        << "to-input.csv: the run reads it as an input" << "notes.txt";
    // A hard link to an input: a second name for the same file.
    QTest::newRow("a second name of an input")
        << QStringList{"--overwrite", "--objects", "hard-link.csv", "notes.txt"} << 2
        << "hard-link.csv: the run reads it as an input" << "notes.txt";
    // The calibration file is read by the run, so it counts as an input.
    QTest::newRow("the calibration file read")
        << QStringList{"--overwrite", "--calib", "cal.cfg", "--objects", "cal.cfg", "plate_2.png"} << 2
        << "--objects cal.cfg: the run reads it as an input" << "cal.cfg";
    // A named pipe is not a regular file.
    QTest::newRow("a pipe") << QStringList{"--objects", "pipe", "plate_2.png"} << 2
                            << "--objects pipe is not a regular file" << QString();
    QTest::newRow("a device") << QStringList{"--overwrite", "--objects", "/dev/null", "plate_2.png"} << 2
                              << "--objects /dev/null is not a regular file" << QString();
    // A symbolic link is judged by what it points to.
    QTest::newRow("a link to a device") << QStringList{"--objects", "to-null.csv", "plate_2.png"} << 2
                                        << "--objects to-null.csv is not a regular file" << QString();
    QTest::newRow("a link to nothing") << QStringList{"--objects", "to-nothing.csv", "plate_2.png"} << 2
                                       << "to-nothing.csv is a link that leads nowhere" << QString();
    // The objects file would take the name of the marked copy of plate_2.png.
    QTest::newRow("the marked picture the run writes")
        << QStringList{"--objects", "new/plate_2.png.marked.png", "--marked", "new", "plate_2.png"} << 2
        << "the run writes the marked copy of plate_2.png there" << QString();
    QTest::newRow("an earlier marked picture the run replaces")
        << QStringList{"--overwrite", "--objects", "old/plate_2.png.marked.png", "--marked", "old", "plate_2.png"}
        << 2 << "the run writes the marked copy of plate_2.png there" << "old/plate_2.png.marked.png";
    // The marked copy's path is also an input on the same command line.
    QTest::newRow("a marked copy replacing an input")
        << QStringList{"--overwrite", "--marked", "old", "plate_2.png", "old/plate_2.png.marked.png"} << 2
        << "--marked old/plate_2.png.marked.png: the run reads it as an input" << "old/plate_2.png.marked.png";
    // Without --overwrite an existing file that does not look like an objects CSV is kept.
    QTest::newRow("someone's file") << QStringList{"--objects", "notes.txt", "plate_2.png"} << 2
                                    << "notes.txt: already exists and is not an objects CSV of this program; not "
                                       "replaced (see --overwrite)"
                                    << "notes.txt";
    // The settings file is named after the objects file with ".json" added, and "shot.json"
    // already holds a picture.
    QTest::newRow("the settings file's name taken by a picture") << QStringList{"--objects", "shot", "plate_2.png"}
                                                                 << 2 << "shot.json: a picture" << "shot.json";
    // With --overwrite an ordinary file that is not an input is replaced.
    QTest::newRow("someone's file, with --overwrite")
        << QStringList{"--overwrite", "--objects", "notes.txt", "plate_2.png"} << 0 << QString() << QString();
    // An empty file is replaced even without --overwrite.
    QTest::newRow("an empty file") << QStringList{"--objects", "empty.csv", "plate_2.png"} << 0 << QString()
                                   << QString();
    // A file that begins like an objects CSV, with its settings beside it, is replaced without
    // --overwrite.
    QTest::newRow("an earlier objects CSV and its settings")
        << QStringList{"--objects", "earlier.csv", "plate_2.png"} << 0 << QString() << QString();
    // A link to an earlier objects CSV is followed, and the link itself stays.
    QTest::newRow("a link to an earlier objects CSV")
        << QStringList{"--objects", "to-earlier.csv", "plate_2.png"} << 0 << QString() << QString();
}

// An output never takes the place of a scan, an input, a pipe or a device,
// or another output of the run: the run stops before measuring anything,
// naming the file and why, and changes nothing. An earlier objects CSV is
// replaced; another regular file only with --overwrite.
void ObjectsProgramTest::outputsNeverReplaceWhatTheRunMustKeep()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, reason);
    QFETCH(QString, kept);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir top(dir.path());
    // plate_1.jpg is a real JPEG, so the program recognises it as a picture.
    QVERIFY(pictureOf(fixtureMask(80, 60, 6)).save(top.filePath("plate_1.jpg"), "JPEG"));
    QVERIFY(pictureOf(fixtureMask(80, 60, 7)).save(top.filePath("plate_2.png")));
    // A PNG saved under a .json name, to take the settings file's name.
    QVERIFY(pictureOf(fixtureMask(8, 6, 8)).save(top.filePath("shot.json"), "PNG"));
    QVERIFY(top.mkpath("old"));
    QVERIFY(pictureOf(fixtureMask(80, 60, 9)).save(top.filePath("old/plate_2.png.marked.png")));
    // Fails the test if any fixture file cannot be written in full.
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(top.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    };
    write("notes.txt", "my notes, not a picture\n");
    write("empty.csv", QByteArray());
    // Any content serves here; only the fact that the run reads this file matters.
    write("cal.cfg", "\"0,5\",\"-1,25\"\r\n");
    // The first twelve columns of the objects header and one line: enough to pass as an earlier
    // objects CSV.
    write("earlier.csv", "file,object,pixels,area_mm2,left,top,width,height,centroid_x,centroid_y,touches_edge,"
                         "hole_pixels\r\nx.png,1,1,0.06,0,0,1,1,0.000,0.000,1,0\r\n");
    // Settings beside the earlier CSV, and beside the link to it, marked with the settings_of
    // value.
    write("earlier.csv.json", "{\"settings_of\": \"skotula-measure --objects\",\n\"limit\": \"1\"\n}\n");
    write("to-earlier.csv.json", "{\"settings_of\": \"skotula-measure --objects\",\n\"limit\": \"1\"\n}\n");
    QCOMPARE(::mkfifo(QFile::encodeName(top.filePath("pipe")).constData(), 0644), 0);
    // The link targets are relative, so they resolve within the temporary folder.
    QVERIFY(QFile::link("notes.txt", top.filePath("to-input.csv")));
    QVERIFY(QFile::link("/dev/null", top.filePath("to-null.csv")));
    QVERIFY(QFile::link("missing.csv", top.filePath("to-nothing.csv")));
    QVERIFY(QFile::link("earlier.csv", top.filePath("to-earlier.csv")));
    // A hard link: notes.txt and hard-link.csv are one file under two names.
    QCOMPARE(::link(QFile::encodeName(top.filePath("notes.txt")).constData(),
                    QFile::encodeName(top.filePath("hard-link.csv")).constData()),
             0);
    const QByteArray keptBefore = kept.isEmpty() ? QByteArray() : bytesOf(top.filePath(kept));
    // A fixture that must stay unchanged cannot be empty, or an unchanged file and a missing one
    // would compare equal.
    QVERIFY(kept.isEmpty() || !keptBefore.isEmpty());
    const QStringList treeBefore = treeOf(dir.path());

    // Every row runs with the same threshold in the temporary folder, so the relative names
    // resolve there.
    const Run run = runIn(dir.path(), QStringList{"--limit", "128"} + arguments);
    QVERIFY_STATUS(run, status);
    // A refusal measures nothing, adds or removes no entry in the folder, leaves the kept file's
    // bytes as they were, and leaves /dev/null empty.
    if (status == 2) {
        QVERIFY2(run.err.contains(reason), qPrintable(run.err));
        QCOMPARE(run.out, QString()); // nothing measured
        QCOMPARE(treeOf(dir.path()), treeBefore);
        if (!kept.isEmpty())
            QCOMPARE(bytesOf(top.filePath(kept)), keptBefore);
        QCOMPARE(bytesOf("/dev/null"), QByteArray());
        return;
    }
    // The objects file's name is the argument right after --objects.
    const QString objects = arguments.at(arguments.indexOf("--objects") + 1);
    QVERIFY(bytesOf(top.filePath(objects)).startsWith("file,object,pixels"));
    // The picture name is written as given, relative to the working directory.
    QVERIFY(bytesOf(top.filePath(objects)).contains("plate_2.png,1,"));
    // The settings file beside the objects file must parse as a JSON object.
    QVERIFY(QJsonDocument::fromJson(bytesOf(top.filePath(objects + ".json"))).isObject());
    // A link stays a link to the file it replaced.
    QCOMPARE(QFileInfo(top.filePath("to-earlier.csv")).isSymLink(), true);
    // No entry whose name contains ".skotula-" is left anywhere in the tree.
    QCOMPARE(treeOf(dir.path()).filter(".skotula-"), QStringList());
}

// "-" and /dev/stdout put the objects where the rows would go, in place of
// them: into a pipe, or into the file standard output is redirected to,
// which no other name may replace.
void ObjectsProgramTest::objectsGoToStandardOutput()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Mask mask = fixtureMask(80, 60, 6);
    QVERIFY(pictureOf(mask).save(dir.filePath("a.png")));
    // Joined with plain commas: none of these fields needs quoting.
    QStringList expected{kObjectsHeader.join(u',')};
    for (const auto& o : keptObjects(mask, Connectivity::Eight, 0))
        expected << expectedLine("a.png", o).join(u',');

    // "-" sends the objects to standard output in place of the rows. Lines end in CRLF, so the
    // output is split on that.
    const Run dash = runIn(dir.path(), {"--limit", "128", "--slope", kSlope, "--intercept", kIntercept, "--objects",
                                        "-", "a.png"});
    QVERIFY_STATUS(dash, 0);
    QCOMPARE(dash.out.split("\r\n", Qt::SkipEmptyParts), expected);
    // Nothing is written to standard error when the run succeeds.
    QVERIFY(dash.err.isEmpty());

    const QString redirected = dir.filePath("out.txt");
    // Standard output is redirected into out.txt, and /dev/stdout then writes the objects there.
    const Run devStdout = runIn(dir.path(), {"--limit", "128", "--slope", kSlope, "--intercept", kIntercept,
                                             "--objects", "/dev/stdout", "a.png"},
                                redirected);
    QVERIFY_STATUS(devStdout, 0);
    QCOMPARE(QString::fromUtf8(bytesOf(redirected)).split("\r\n", Qt::SkipEmptyParts), expected);

    // out.txt is the file standard output already goes to, so naming it again is refused even with
    // --overwrite.
    const Run sameFile = runIn(dir.path(), {"--overwrite", "--objects", "out.txt", "a.png"}, redirected);
    QVERIFY_STATUS(sameFile, 2);
    QVERIFY2(sameFile.err.contains("--objects out.txt: the run writes its standard output there"),
             qPrintable(sameFile.err));

    // With --format the rows would need standard output too, so both spellings of it are refused
    // before anything is written.
    for (const QString& name : {QStringLiteral("-"), QStringLiteral("/dev/stdout")}) {
        const Run withFormat = runIn(dir.path(), {"--format", "csv", "--objects", name, "a.png"});
        QVERIFY_STATUS(withFormat, 2);
        QVERIFY2(withFormat.err.contains("--objects " + name + " writes the objects to standard output"),
                 qPrintable(withFormat.err));
        QCOMPARE(withFormat.out, QString());
    }
}

void ObjectsProgramTest::aFailedObjectsFileSaysTheSystemsWords_data()
{
    // Each row picks how the write fails: a file size limit, or a full tmpfs.
    QTest::addColumn<bool>("fullDisk"); // else the file size limit
    QTest::newRow("file size limit") << false;
    QTest::newRow("full disk") << true;
}

// A disk that fills while the objects are written says the system's own
// words and names the file; the earlier file stays whole and no partial
// file is left. The full disk is a tiny tmpfs, which needs the right to
// mount; the file size limit takes the same path (EFBIG for ENOSPC) anywhere.
void ObjectsProgramTest::aFailedObjectsFileSaysTheSystemsWords()
{
    QFETCH(bool, fullDisk);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Thousands of objects: far more lines than 16 KiB can hold.
    QVERIFY(pictureOf(fixtureMask(300, 600, 4)).save(dir.filePath("scan.png"))); // thousands of objects
    const QString out = dir.filePath("out");
    QVERIFY(QDir().mkpath(out));
    const QByteArray outBytes = QFile::encodeName(out);
    // When the mount fails, the full disk case is skipped rather than failed.
    if (fullDisk && ::mount("tmpfs", outBytes.constData(), "tmpfs", 0, "size=16k") != 0)
        QSKIP("mounting a small tmpfs needs privileges this run does not have");
    // Unmounts however the test ends, including when a QVERIFY returns early, so the temporary
    // folder can still be removed.
    const auto unmount = qScopeGuard([&] {
        if (fullDisk)
            ::umount(outBytes.constData());
    });
    // The earlier file holds only a header, so it passes as an earlier objects CSV and will be
    // replaced.
    const QByteArray earlier = "file,object,pixels,area_mm2,left,top,width,height,centroid_x,centroid_y,touches_edge,"
                               "hole_pixels\r\n";
    {
        QFile file(out + "/o.csv");
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(earlier) == earlier.size());
    }
    QProcess process;
    process.setWorkingDirectory(dir.path());
    if (!fullDisk) {
        // In the child only: ignoring SIGXFSZ makes writes past 16 KiB fail with EFBIG instead of
        // killing the process.
        process.setChildProcessModifier([] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{16 * 1024, 16 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    process.start(batch_test::kProgram, {"--format", "csv", "--limit", "128", "--objects", "out/o.csv", "scan.png"});
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(process.exitCode() == 1, qPrintable(err));
    // The expected reason is the system's text for the errno of each case, in the local encoding.
    const QString reason = QString::fromLocal8Bit(std::strerror(fullDisk ? ENOSPC : EFBIG));
    // The name is given as typed, relative to the working directory.
    QVERIFY2(err.contains("cannot write out/o.csv: " + reason), qPrintable(err));
    // The program must not report a lost or reset errno, which strerror would show as an unknown
    // error.
    QVERIFY2(!err.contains("Unknown error"), qPrintable(err));
    // The earlier file keeps its bytes exactly: the failed run leaves it as it was.
    QCOMPARE(bytesOf(out + "/o.csv"), earlier);
    // Only o.csv is in the folder, so no partial or side file was left.
    QCOMPARE(entriesOf(out), QStringList{"o.csv"});
}

// The JSON beside the objects CSV names every setting that made it, as
// typed; the CSV's own bytes are those without it.
void ObjectsProgramTest::settingsFileRecordsHowTheObjectsWereFound()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(pictureOf(fixtureMask(80, 60, 6)).save(dir.filePath("a.png")));
    // The limit is typed with a decimal comma. The floor is given only as an area, with slope 0.1.
    const Run run = runIn(dir.path(), {"--limit", "127,5", "--slope", kSlope, "--intercept", kIntercept, "--rule",
                                       "brightness", "--region", "2,3,70,50", "--objects", "o.csv", "--connectivity",
                                       "4", "--min-object-area", "0.25", "a.png"});
    QVERIFY_STATUS(run, 0);
    // The CSV starts with its own header and carries no settings inside it.
    QVERIFY(bytesOf(dir.filePath("o.csv")).startsWith("file,object,pixels,area_mm2,"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytesOf(dir.filePath("o.csv.json")), &error);
    QVERIFY2(document.isObject(), qPrintable(error.errorString()));
    const QJsonObject settings = document.object();
    QCOMPARE(settings.value("settings_of").toString(), QStringLiteral("skotula-measure --objects"));
    QCOMPARE(settings.value("objects_file").toString(), QStringLiteral("o.csv"));
    // The limit typed as 127,5 is recorded as "127.5".
    QCOMPARE(settings.value("limit").toString(), QStringLiteral("127.5"));
    QCOMPARE(settings.value("rule").toString(), QStringLiteral("brightness"));
    QCOMPARE(settings.value("region").toString(), QStringLiteral("2,3,70,50"));
    QCOMPARE(settings.value("connectivity").toInt(), 4);
    // min_object_pixels was not given, so it is null rather than missing or zero.
    QVERIFY(settings.value("min_object_pixels").isNull());
    QCOMPARE(settings.value("min_object_area_mm2").toString(), QStringLiteral("0.25"));
    // The floor in pixels is the one the library derives from 0.25 mm² at the test slope.
    QCOMPARE(settings.value("floor_pixels").toInteger(), qint64(measure::minPixelsForArea(kSlopeValue, 0.25)));
    QCOMPARE(settings.value("slope").toString(), kSlope);
    QCOMPARE(settings.value("intercept").toString(), kIntercept);
    // The calibration came from --slope and --intercept, not from a calibration file.
    QCOMPARE(settings.value("calibration").toString(), QStringLiteral("options"));
    QVERIFY(!settings.value("version").toString().isEmpty());
}

// No GUI is needed; QImage works without a display.
QTEST_GUILESS_MAIN(ObjectsProgramTest)
#include "objects_program_test.moc"
