// The Objects window through the real widgets: its rows against a flood fill
// written for the tests, the size floor and the dropped objects' colour,
// selecting in the table and in the view, the saved CSV against the batch
// program, the keyboard and what a screen reader reads.

#include "objects_harness.h"

#include "objects_window/objects_overlay.h"
#include "tests/batch/program_run.h"

#include <QAccessible>
#include <QAction>
#include <QAccessibleTableInterface>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

#include <cmath>
#include <functional>
#include <tuple>

namespace {

using object_reference::floodFillObjects;
using measure::Connectivity;

// Full ARGB values, alpha included, as QImage::pixel returns them for an opaque picture. Green
// marks an object in the table and magenta one the floor leaves out, as the floor test checks
// pixel by pixel.
constexpr QRgb kGreen = 0xFF008000u;
constexpr QRgb kMagenta = 0xFFFF00FFu;

QString halves(std::uint64_t pixels)
{
    return QString::number(0.5 * double(pixels), 'f', 2).replace(u'.', u',');
}

// Every column's display text in column order, so a row compares as one list against the expected
// texts.
QStringList rowTexts(const objects_window::ObjectsModel& model, int row)
{
    QStringList texts;
    for (int column = 0; column < model.columnCount(); ++column)
        texts << model.index(row, column).data().toString();
    return texts;
}

// Three decimals with a comma, the form of the shape and mean columns.
QString decimals(double value)
{
    return QString::number(value, 'f', 3).replace(u'.', u',');
}

// The shapesPicture() with its dark pixels in colours that vary from pixel
// to pixel, all still dark (blue at most 99).
QImage colouredShapes()
{
    // Converted to RGB32 so that setPixel takes plain RGB.
    QImage picture = shapesPicture().convertToFormat(QImage::Format_RGB32);
    const object_reference::Mask mask = darkMask(picture);
    // Only pixels in the dark mask are recoloured, so light pixels and the objects' shapes stay as
    // they were. The formulas mix x and y so that neighbouring pixels differ and the means have
    // something to average.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (mask.at(x, y))
                picture.setPixel(x, y, qRgb((x * 37 + y) % 256, (y * 53 + 7 * x) % 256, (x + 3 * y) % 100));
    return picture;
}

// Declared ahead because expectedShapeTexts uses it and its body comes further down.
std::vector<QPoint> pixelsOf(const object_reference::Mask& mask, const measure::LabelledObject& object,
                             Connectivity connectivity);

// The shape columns: the perimeter, hull and diameter as the reference fill
// found them, the means of `picture`'s samples over the object's pixels.
QStringList expectedShapeTexts(const measure::LabelledObject& object, const QImage& picture, Connectivity connectivity)
{
    // The mask of the picture as given, so pixelsOf walks the same pixels the reference fill
    // labelled.
    const object_reference::Mask mask = darkMask(picture);
    double red = 0, green = 0, blue = 0;
    // Channel sums over the object's own pixels only, with hole pixels and neighbours excluded.
    // Divided by the pixel count they give the three mean columns.
    for (const QPoint& p : pixelsOf(mask, object, connectivity)) {
        red += qRed(picture.pixel(p));
        green += qGreen(picture.pixel(p));
        blue += qBlue(picture.pixel(p));
    }
    const double pixels = double(object.pixels);
    // The perimeter in pixel units comes from the fill's boundary runs: π/4 for each axis run and
    // π/(4√2) for each diagonal run.
    const double perimeter = M_PI / 4 * double(object.shape.axisRuns)
                             + M_PI / (4 * std::sqrt(2.0)) * double(object.shape.diagonalRuns);
    // The hull's area is stored doubled as an integer, so halving it gives the area in pixels,
    // which may end in .5.
    const double hull = double(object.shape.hullTwiceArea) / 2;
    // The columns in order: perimeter in pixels; the same times √0.5, the side of a pixel of area
    // 0.5; circularity 4π·pixels / perimeter²; holes; hull area; solidity, pixels / hull; the
    // Feret diameter as the root of its square; then mean red, green and blue.
    return {decimals(perimeter),
            decimals(perimeter * std::sqrt(0.5)),
            decimals(4 * M_PI * pixels / (perimeter * perimeter)),
            QString::number(object.shape.holes),
            decimals(hull),
            decimals(pixels / hull),
            decimals(std::sqrt(double(object.shape.feretSquared))),
            decimals(red / pixels),
            decimals(green / pixels),
            decimals(blue / pixels)};
}

// The first nine columns: number, pixels, area, area with holes filled (pixels plus hole pixels,
// halved), the bounding box, and whether the object touches the picture's edge. With the ten shape
// columns they make up the window's 19.
QStringList expectedTexts(const measure::LabelledObject& object)
{
    return {QString::number(object.number),
            QString::number(object.pixels),
            halves(object.pixels),
            halves(object.pixels + object.holePixels),
            QString::number(object.left),
            QString::number(object.top),
            QString::number(object.width),
            QString::number(object.height),
            object.touchesEdge ? QStringLiteral("yes") : QStringLiteral("no")};
}

// Index 0 is 8-connectivity and index 1 is 4. The wait lets the table be rebuilt before it is
// read.
void chooseConnectivity(objects_window::ObjectsWindow* objects, Connectivity connectivity)
{
    ObjectsHarness::part<QComboBox>(objects, "cboconnect")->setCurrentIndex(connectivity == Connectivity::Eight ? 0 : 1);
    ObjectsHarness::waitForObjects(objects);
}

// Every pixel of `object` (found again by the reference fill's labels).
std::vector<QPoint> pixelsOf(const object_reference::Mask& mask, const measure::LabelledObject& object,
                             Connectivity connectivity)
{
    // Walks depth-first from the object's first pixel over the same mask, so it gathers exactly
    // the connected pixels the reference fill gave that object, in no set order.
    std::vector<QPoint> pixels;
    // One byte per mask pixel. A pixel is marked when it is pushed, so none is pushed twice.
    std::vector<std::uint8_t> seen(mask.dark.size(), 0);
    std::vector<QPoint> todo{QPoint(int(object.firstX), int(object.firstY))};
    seen[std::size_t(object.firstY) * mask.width + std::size_t(object.firstX)] = 1;
    while (!todo.empty()) {
        const QPoint p = todo.back();
        todo.pop_back();
        pixels.push_back(p);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                // As in the fill: the pixel itself is skipped, and so are the diagonals under
                // 4-connectivity.
                if ((dx == 0 && dy == 0) || (connectivity == Connectivity::Four && dx != 0 && dy != 0))
                    continue;
                const QPoint n = p + QPoint(dx, dy);
                // Neighbours off the picture and light neighbours are skipped. Membership depends
                // only on connection through dark pixels, so the object's number and any floor
                // play no part.
                if (n.x() < 0 || n.y() < 0 || n.x() >= mask.width || n.y() >= mask.height || !mask.at(n.x(), n.y()))
                    continue;
                std::uint8_t& s = seen[std::size_t(n.y()) * mask.width + std::size_t(n.x())];
                if (!s) {
                    s = 1;
                    todo.push_back(n);
                }
            }
    }
    return pixels;
}

} // namespace

class TestObjectsWindow : public QObject {
    Q_OBJECT

private slots:
    void designedWindowGainsNothingUntilOpened();
    void rowsAreTheObjectsOfTheCalculation_data();
    void rowsAreTheObjectsOfTheCalculation();
    void sortsByAnyColumn();
    void floorDropsSmallObjectsAndShowsThemMagenta_data();
    void floorDropsSmallObjectsAndShowsThemMagenta();
    void selectedRowIsBroughtIntoViewAndOutlined();
    void clickOnAMarkedPixelSelectsItsRow();
    void numbersAreDrawnOnRequestAtAnyZoom();
    void savedCsvIsTheBatchProgramsOwn_data();
    void savedCsvIsTheBatchProgramsOwn();
    void underThePicturesScaleAreasAreTheBatchPrograms_data();
    void underThePicturesScaleAreasAreTheBatchPrograms();
    void underAReferenceTheFloorIsInPixels();
    void aFailedSaveSaysSoAndCancelSaysNothing();
    void savedExportsAreTheBatchProgramsOwn_data();
    void savedExportsAreTheBatchProgramsOwn();
    void exportsNeverReplaceThePictureAndSayWhy();
    void keyboardAloneFromOpeningToSaving();
    void screenReaderReadsTableSummaryAndSettings();
    void newPictureEmptiesTheTable();
    void summaryAddsUpTheRowsAndExplainsTheIntercept();
    void splitTouchingShowsTheBatchProgramsParts();
    void aFloorWeighsWholeObjectsBeforeTheSplit_data();
    void aFloorWeighsWholeObjectsBeforeTheSplit();
    void theSplitsNumbersFollowTheSeparator();
};

// Measuring alone must create neither the Objects window nor its overlay. The picture keeps its
// plain green marking, and the dark pixel count covers every dark pixel.
void TestObjectsWindow::designedWindowGainsNothingUntilOpened()
{
    ObjectsHarness harness;
    harness.measure(shapesPicture());
    QVERIFY(harness.window->findChild<objects_window::ObjectsWindow*>() == nullptr);
    QVERIFY(harness.window->findChild<objects_window::ObjectsOverlay*>() == nullptr);
    QCOMPARE(harness.surface()->picture().pixel(2, 2), kGreen);
    QCOMPARE(harness.text("lblpixs"), QString::number(darkCount(darkMask(shapesPicture()))));
}

void TestObjectsWindow::rowsAreTheObjectsOfTheCalculation_data()
{
    QTest::addColumn<int>("connectivity");
    QTest::newRow("8: the corner squares are one") << 8;
    QTest::newRow("4: the corner squares are two") << 4;
}

void TestObjectsWindow::rowsAreTheObjectsOfTheCalculation()
{
    QFETCH(int, connectivity);
    const auto joined = Connectivity(connectivity);
    ObjectsHarness harness;
    // The expected means come from this picture as loaded, not from the marked picture on screen.
    const QImage picture = colouredShapes();
    harness.measure(picture);
    // A second calculation counts the first one's green marks as dark: the
    // colours are still those of the picture as loaded.
    harness.calculate();
    // The window is opened after both calculations, so the table reflects the second one.
    objects_window::ObjectsWindow* objects = harness.openObjects();
    QVERIFY(objects);
    chooseConnectivity(objects, joined);

    // The reference fill on the loaded picture's mask gives the objects in the order the table
    // must show them.
    const auto expected = floodFillObjects(darkMask(picture), joined);
    const auto& model = objects->model();
    QCOMPARE(model.rowCount(), int(expected.size()));
    // Each row is compared whole: the nine basic columns followed by the ten shape columns.
    for (int row = 0; row < model.rowCount(); ++row)
        QCOMPARE(rowTexts(model, row),
                 expectedTexts(expected[std::size_t(row)]) + expectedShapeTexts(expected[std::size_t(row)], picture, joined));
    // The ring holds 64 hole pixels, the island among them.
    QCOMPARE(rowTexts(model, 0).value(3), halves(80 + 64));

    // The pixels of every object, halved, are the total that the summary's first sentence gives.
    std::uint64_t pixels = 0;
    for (const auto& object : expected)
        pixels += object.pixels;
    const QString summary = ObjectsHarness::part<QLabel>(objects, "lblsummary")->text();
    QVERIFY2(summary.startsWith(QStringLiteral("%1 objects in the table, their areas adding up to %2 mm2")
                                    .arg(expected.size())
                                    .arg(halves(pixels))),
             qPrintable(summary));
    // The picture's dark area is quoted from the main window's own label.
    QVERIFY2(summary.contains(QStringLiteral("The picture's dark area, %1 mm2,").arg(harness.text("lblflek"))),
             qPrintable(summary));
}

// "Together" was slope x pixels + intercept while the rows leave the
// intercept out: the summary now gives the rows' sum, as a spreadsheet adds
// the table up, and the picture's dark area apart with the intercept that
// makes the difference.
void TestObjectsWindow::summaryAddsUpTheRowsAndExplainsTheIntercept()
{
    ObjectsHarness harness;
    // The intercept is typed with a comma. It is added once to the picture's dark area and never
    // to a row.
    harness.control<QLineEdit>("txtusek")->setText(QStringLiteral("-2,5"));
    harness.measure(shapesPicture());
    objects_window::ObjectsWindow* objects = harness.openObjects();
    const auto& model = objects->model();
    double rows = 0;
    for (int row = 0; row < model.rowCount(); ++row)
        rows += rowTexts(model, row).value(2).replace(u',', u'.').toDouble();
    const QString sum = QString::number(rows, 'f', 2).replace(u'.', u',');
    const double dark = harness.text("lblflek").replace(u',', u'.').toDouble();
    // The doubles are compared exactly: the dark area read back from its label must equal the
    // rows' areas summed, less 2.5.
    QCOMPARE(dark, rows - 2.5); // the difference is the intercept, once
    const QString summary = ObjectsHarness::part<QLabel>(objects, "lblsummary")->text();
    QVERIFY2(summary.contains(QStringLiteral("their areas adding up to %1 mm2").arg(sum)), qPrintable(summary));
    QVERIFY2(summary.contains(QStringLiteral("The picture's dark area, %1 mm2, is slope \u00d7 all its dark pixels "
                                             "plus the intercept -2,50 mm2, which is added once to the picture and "
                                             "never to an object.")
                                  .arg(harness.text("lblflek"))),
             qPrintable(summary));
    // With a floor, the dark area still holds the objects left out.
    ObjectsHarness::part<QLineEdit>(objects, "txtfloor")->setText(QStringLiteral("2"));
    const QString floored = ObjectsHarness::part<QLabel>(objects, "lblsummary")->text();
    QVERIFY2(floored.contains("all its dark pixels (the left-out objects' too) plus the intercept"), qPrintable(floored));
}

void TestObjectsWindow::sortsByAnyColumn()
{
    ObjectsHarness harness;
    harness.measure(colouredShapes());
    objects_window::ObjectsWindow* objects = harness.openObjects();
    auto* table = ObjectsHarness::part<QTableView>(objects, "tblobjects");
    const auto& model = objects->model();
    // Every column is sorted in both orders, and each pair of neighbouring rows must then be in
    // order, ties allowed.
    for (int column = 0; column < model.columnCount(); ++column) {
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            table->sortByColumn(column, order);
            for (int row = 1; row < model.rowCount(); ++row) {
                const auto value = [&](int r) {
                    const QString text = model.index(r, column).data().toString();
                    // The edge column reads "yes" or "no" and is compared as 1 and 0. Every other
                    // column is read as a number after its comma becomes a point.
                    return column == objects_window::ObjectsModel::TouchesEdge ? double(text == "yes")
                                                                               : QString(text).replace(u',', u'.').toDouble();
                };
                if (order == Qt::AscendingOrder)
                    QVERIFY2(value(row - 1) <= value(row), qPrintable(QStringLiteral("column %1 row %2").arg(column).arg(row)));
                else
                    QVERIFY2(value(row - 1) >= value(row), qPrintable(QStringLiteral("column %1 row %2").arg(column).arg(row)));
            }
        }
    }
}

void TestObjectsWindow::floorDropsSmallObjectsAndShowsThemMagenta_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("floor");
    QTest::addColumn<int>("minPixels");
    // Areas are half the pixels: 1.5 mm2 keeps 3 pixels and more.
    QTest::newRow("1,5 mm2") << "mm2" << "1,5" << 3;
    // 1 mm2 is exactly 2 pixels at 0.5 each, and an object that sits right at the floor is kept.
    QTest::newRow("1 mm2 exactly keeps two pixels") << "mm2" << "1" << 2;
    QTest::newRow("2 pixels") << "pixels" << "2" << 2;
    // A floor of 0 drops nothing, so every object has a row and every pixel stays green.
    QTest::newRow("0: every object") << "mm2" << "0" << 0;
    // 1000 pixels is above every object, so every object is painted magenta and no row is
    // expected.
    QTest::newRow("above every object") << "pixels" << "1000" << 1000;
}

void TestObjectsWindow::floorDropsSmallObjectsAndShowsThemMagenta()
{
    QFETCH(QString, unit);
    QFETCH(QString, floor);
    QFETCH(int, minPixels);
    ObjectsHarness harness;
    harness.measure(shapesPicture());
    objects_window::ObjectsWindow* objects = harness.openObjects();
    // The unit is set before the floor text, so each row's number is read in its own unit.
    ObjectsHarness::part<QComboBox>(objects, "cbofloorunit")->setCurrentText(unit);
    ObjectsHarness::part<QLineEdit>(objects, "txtfloor")->setText(floor);

    const object_reference::Mask mask = darkMask(shapesPicture());
    // The reference fill with the same minimum returns every object, dropped ones with number 0,
    // so both the kept rows and the painted colours are derived from it.
    const auto expected = floodFillObjects(mask, Connectivity::Eight, std::uint64_t(minPixels));
    QStringList expectedRows, rows;
    int dropped = 0;
    for (const auto& object : expected) {
        // Only numbered objects make rows. Each row is joined into one string so the whole table
        // compares in one go.
        if (object.number > 0)
            expectedRows << (expectedTexts(object) + expectedShapeTexts(object, shapesPicture(), Connectivity::Eight))
                                .join(u' ');
        else
            ++dropped;
        // Every pixel of every object is checked: green when the object is kept, magenta when the
        // floor drops it.
        const QRgb colour = object.number > 0 ? kGreen : kMagenta;
        for (const QPoint& p : pixelsOf(mask, object, Connectivity::Eight))
            QCOMPARE(harness.surface()->picture().pixel(p), colour);
    }
    for (int row = 0; row < objects->model().rowCount(); ++row)
        rows << rowTexts(objects->model(), row).join(u' ');
    QCOMPARE(rows, expectedRows);
    const QString summary = ObjectsHarness::part<QLabel>(objects, "lblsummary")->text();
    // The summary mentions smaller objects exactly when some were dropped. The pattern "%1 smaller
    // object" also matches the plural, for example "3 smaller objects".
    QCOMPARE(summary.contains(QStringLiteral("%1 smaller object").arg(dropped)), dropped > 0);
    // The counts of the main window stay those of every dark pixel.
    QCOMPARE(harness.text("lblpixs"), QString::number(darkCount(mask)));

    // Closing the window shows the designed marking again.
    objects->close();
    // After closing, every dark pixel is green again, dropped objects included.
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x)
            if (mask.at(x, y))
                QCOMPARE(harness.surface()->picture().pixel(x, y), kGreen);
}

void TestObjectsWindow::selectedRowIsBroughtIntoViewAndOutlined()
{
    ObjectsHarness harness;
    // A square far down and right of a large picture, and a block larger
    // than the view.
    harness.measure(boxesPicture(1600, 1200, {{100, 100, 700, 500}, {1500, 1100, 20, 16}}), "far.png");
    objects_window::ObjectsWindow* objects = harness.openObjects();
    auto* table = ObjectsHarness::part<QTableView>(objects, "tblobjects");
    // Two objects, in reading order the 700 x 500 block and then the far square.
    QCOMPARE(objects->model().rowCount(), 2);
    auto* inside = harness.control("picInside");

    // The far square is selected first, then the block. Each selection must scroll or zoom the
    // view until the whole box lies inside it.
    for (const int row : {1, 0}) {
        table->selectRow(row);
        const auto& object = objects->model().objectAt(row);
        // The box's place on screen is the surface's position plus a 2-pixel offset, plus the
        // picture coordinates times the current zoom.
        const double scale = harness.window->zoom();
        const QPoint origin = harness.surface()->pos() + QPoint(2, 2);
        const QRect shown(origin + QPoint(int(object.left * scale), int(object.top * scale)),
                          QSize(int(std::ceil(object.width * scale)), int(std::ceil(object.height * scale))));
        QVERIFY2(QRect(QPoint(0, 0), inside->size()).contains(shown),
                 qPrintable(QStringLiteral("row %1 at %2,%3 %4x%5 zoom %6").arg(row).arg(shown.x()).arg(shown.y())
                                .arg(shown.width()).arg(shown.height()).arg(scale)));
        // The 700 x 500 block only fits with the view zoomed below 1. The 20 x 16 square is
        // reached by scrolling alone at zoom 1.
        if (row == 0)
            QVERIFY(scale < 1.0);
        else
            QCOMPARE(scale, 1.0);

        // The outline on screen: light just outside the box, dark beyond.
        const QImage grab = inside->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint corner = shown.topLeft();
        // One and two pixels left of the box, and one pixel above it, hold the inner colour. Three
        // pixels out holds the outer colour. Two pixels in stays the green marking.
        QCOMPARE(grab.pixel(corner + QPoint(-1, 5)), objects_window::ObjectsOverlay::kOutlineInner);
        QCOMPARE(grab.pixel(corner + QPoint(-2, 5)), objects_window::ObjectsOverlay::kOutlineInner);
        QCOMPARE(grab.pixel(corner + QPoint(-3, 5)), objects_window::ObjectsOverlay::kOutlineOuter);
        QCOMPARE(grab.pixel(corner + QPoint(5, -1)), objects_window::ObjectsOverlay::kOutlineInner);
        QCOMPARE(grab.pixel(corner + QPoint(2, 2)), kGreen);
    }
}

void TestObjectsWindow::clickOnAMarkedPixelSelectsItsRow()
{
    ObjectsHarness harness;
    harness.measure(shapesPicture());
    objects_window::ObjectsWindow* objects = harness.openObjects();
    // A floor of 2 pixels (the unit is set next) leaves the one-pixel speck out of the table.
    ObjectsHarness::part<QLineEdit>(objects, "txtfloor")->setText(QStringLiteral("2"));
    ObjectsHarness::part<QComboBox>(objects, "cbofloorunit")->setCurrentText(QStringLiteral("pixels"));
    auto* table = ObjectsHarness::part<QTableView>(objects, "tblobjects");
    // The table is sorted by pixels, descending, so row positions differ from object numbers and
    // each check must go by the number column.
    table->sortByColumn(objects_window::ObjectsModel::Pixels, Qt::DescendingOrder);
    const auto selectedNumber = [&] {
        const QModelIndexList rows = table->selectionModel()->selectedRows();
        // The number is read from the first column of the one selected row. With no selection the
        // result is an empty string.
        return rows.isEmpty() ? QString() : rows.front().data().toString();
    };
    const auto click = [&](int x, int y) {
        // Picture coordinates plus the same 2-pixel offset the view test uses for a box's place on
        // screen.
        QTest::mouseClick(harness.surface(), Qt::LeftButton, {}, QPoint(x, y) + QPoint(2, 2));
    };
    click(13, 13); // the ring's bottom-right corner
    QCOMPARE(selectedNumber(), QStringLiteral("1"));
    click(8, 8); // the island in its hole
    QCOMPARE(selectedNumber(), QStringLiteral("3"));
    click(25, 8); // the lower corner square: one object with the upper one
    QCOMPARE(selectedNumber(), QStringLiteral("2"));
    // Clicking a light pixel, or a pixel of an object under the floor, leaves the selection as it
    // was.
    click(5, 5); // light, inside the ring's hole: nothing changes
    QCOMPARE(selectedNumber(), QStringLiteral("2"));
    click(30, 20); // a speck below the floor: not in the table
    QCOMPARE(selectedNumber(), QStringLiteral("2"));
    QCOMPARE(table->currentIndex().row(), objects->model().rowOf(1));
}

void TestObjectsWindow::numbersAreDrawnOnRequestAtAnyZoom()
{
    ObjectsHarness harness;
    // A 120 x 80 block at (100, 100). Its centroid is (159.5, 139.5) in pixel indices.
    harness.measure(boxesPicture(1000, 700, {{100, 100, 120, 80}}), "block.png");
    objects_window::ObjectsWindow* objects = harness.openObjects();
    auto* inside = harness.control("picInside");
    const auto labelPixels = [&] {
        // White label pixels around the centroid, on a block painted green.
        const QImage grab = inside->grab().toImage();
        const double scale = harness.window->zoom();
        // 0.5 is added to reach the centre of that pixel before scaling by the zoom.
        const QPoint centre = harness.surface()->pos() + QPoint(2, 2)
                              + QPoint(int((159.5 + 0.5) * scale), int((139.5 + 0.5) * scale));
        int white = 0;
        // Counts pure white pixels in a 25 x 17 area around the centroid. The block is painted
        // green, so any white there comes from the number's label.
        for (int dy = -8; dy <= 8; ++dy)
            for (int dx = -12; dx <= 12; ++dx)
                if (grab.pixel(centre + QPoint(dx, dy)) == qRgb(255, 255, 255))
                    ++white;
        return white;
    };
    // With numbers off, nothing white is drawn there.
    QCOMPARE(labelPixels(), 0);
    QTest::mouseClick(ObjectsHarness::part<QCheckBox>(objects, "chknumbers"), Qt::LeftButton);
    const int atFullSize = labelPixels();
    // With numbers on, more than 20 white pixels appear.
    QVERIFY(atFullSize > 20);
    harness.window->zoomOut();
    harness.window->zoomOut();
    QVERIFY(harness.window->zoom() < 0.6);
    // Two zooms out bring the zoom under 0.6, yet the label covers the same number of white
    // pixels, so its size does not follow the zoom.
    QCOMPARE(labelPixels(), atFullSize);
}

void TestObjectsWindow::savedCsvIsTheBatchProgramsOwn_data()
{
    QTest::addColumn<int>("connectivity");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("floor");
    QTest::addColumn<QStringList>("options");
    QTest::newRow("8, no floor") << 8 << "mm2" << "" << QStringList{};
    // The window takes the floor with a comma and the program with a point.
    QTest::newRow("4, 1,5 mm2") << 4 << "mm2" << "1,5" << QStringList{"--connectivity", "4", "--min-object-area", "1.5"};
    QTest::newRow("8, 2 pixels") << 8 << "pixels" << "2" << QStringList{"--min-object-pixels", "2"};
}

void TestObjectsWindow::savedCsvIsTheBatchProgramsOwn()
{
    QFETCH(int, connectivity);
    QFETCH(QString, unit);
    QFETCH(QString, floor);
    QFETCH(QStringList, options);
    ObjectsHarness harness;
    // A name that needs quoting, centroids with ties at the third decimal,
    // and colours the means are taken of (as loaded, not as marked).
    QImage picture = colouredShapes();
    // A 16-pixel black line along row 2, from x 30 to 45.
    for (int x = 30; x < 46; ++x)
        picture.setPixel(x, 2, qRgb(0, 0, 0));
    // The name holds a comma and quotes, so any csv field that carries it must be quoted.
    harness.measure(picture, QStringLiteral("leaf, \"scan\".png"));
    objects_window::ObjectsWindow* objects = harness.openObjects();
    chooseConnectivity(objects, Connectivity(connectivity));
    ObjectsHarness::part<QComboBox>(objects, "cbofloorunit")->setCurrentText(unit);
    ObjectsHarness::part<QLineEdit>(objects, "txtfloor")->setText(floor);

    const QString saved = harness.folder.filePath("window.csv");
    harness.fakes.saveDialog.queueChoice(saved);
    QTest::mouseClick(ObjectsHarness::part<QPushButton>(objects, "butsave"), Qt::LeftButton);
    // Exactly one save request is made. It proposes the picture's folder and stem with
    // "_objects.csv" in place of the extension.
    QCOMPARE(harness.fakes.saveDialog.requests.size(), 1);
    QCOMPARE(harness.fakes.saveDialog.requests.front().proposedPath,
             harness.folder.filePath(QStringLiteral("leaf, \"scan\"_objects.csv")));

    const QString batch = harness.folder.filePath("batch.csv");
    // Slope 0.5, intercept 0 and limit 225, with the row's connectivity and floor added. The files
    // must match byte for byte, so these options must give the window's measurement.
    const auto run = batch_test::runProgram(QStringList{"--slope", "0.5", "--intercept", "0", "--limit", "225",
                                                        "--objects", batch}
                                            + options + QStringList{harness.picturePath});
    QVERIFY_STATUS(run, 0);
    QFile windowFile(saved), batchFile(batch);
    QVERIFY(windowFile.open(QIODevice::ReadOnly));
    QVERIFY(batchFile.open(QIODevice::ReadOnly));
    const QByteArray fromBatch = batchFile.readAll();
    // More than three lines, so neither file can be just a header.
    QVERIFY(fromBatch.count('\n') > 3);
    QCOMPARE(windowFile.readAll(), fromBatch);
}

void TestObjectsWindow::underThePicturesScaleAreasAreTheBatchPrograms_data()
{
    QTest::addColumn<int>("scale");
    QTest::addColumn<QString>("area");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("floor"); // in mm2, in the Objects window
    // 1.32 mm2 over the 1600-pixel square: the 200-pixel bar is exactly
    // 0.165 mm2, which rounds to 0.17; the same scale rounded to single
    // precision gives 0.16.
    QTest::newRow("reference, a tie") << 2 << "1,32" << QStringList{"--reference-area", "1.32", "--reference", "largest"}
                                      << QString();
    QTest::newRow("file's dpi") << 1 << QString() << QStringList{"--scale", "dpi"} << QString();
    // At 300 dpi a pixel is (25.4 / 300)^2 = 0.0071684 mm2: 1.5 mm2 is 209.25
    // pixels, so the 200-pixel bar is left out and the 225-pixel square kept,
    // as skotula-measure converts it with the picture's own scale.
    QTest::newRow("file's dpi, a floor in mm2") << 1 << QString()
                                                << QStringList{"--scale", "dpi", "--min-object-area", "1.5"} << "1,5";
}

void TestObjectsWindow::underThePicturesScaleAreasAreTheBatchPrograms()
{
    QFETCH(int, scale);
    QFETCH(QString, area);
    QFETCH(QStringList, options);
    QFETCH(QString, floor);
    ObjectsHarness harness;
    // 300 dpi; in reading order a 20 x 10 bar, a 40 x 40 square (the
    // largest: the reference, number 2), a 41 x 29 block and a 15 x 15
    // square.
    QImage picture = boxesPicture(300, 200, {{30, 40, 40, 40}, {150, 30, 20, 10}, {200, 120, 15, 15}, {90, 120, 41, 29}});
    // 11811 dots per metre is the 300 dpi named above.
    picture.setDotsPerMeterX(11811);
    picture.setDotsPerMeterY(11811);
    // The picture is written and loaded without measuring, so the scale can be chosen before the
    // one calculation.
    harness.picturePath = harness.write(picture, QStringLiteral("scaled.png"));
    harness.load(harness.picturePath);
    harness.control<QComboBox>("cboscale")->setCurrentIndex(scale);
    if (!area.isEmpty()) {
        harness.control<QLineEdit>("txtrefarea")->setText(area);
        // Index 0 picks the largest object, the 40 x 40 square, as the reference.
        harness.control<QComboBox>("cborefpick")->setCurrentIndex(0);
    }
    harness.calculate();
    // The calculation must raise no message.
    QVERIFY(harness.fakes.messages.shown.isEmpty());
    objects_window::ObjectsWindow* objects = harness.openObjects();
    // The floor is either empty or "1,5" in the unit the window starts with, mm2.
    ObjectsHarness::part<QLineEdit>(objects, "txtfloor")->setText(floor);
    if (!floor.isEmpty()) {
        // Four objects less the 200-pixel bar. A floor of 209.25 pixels keeps the 225-pixel
        // square.
        QCOMPARE(objects->model().rowCount(), 3);
        const QString summary = ObjectsHarness::part<QLabel>(objects, "lblsummary")->text();
        QVERIFY2(summary.contains("1 smaller object left out"), qPrintable(summary));
        QCOMPARE(harness.surface()->picture().pixel(150, 30), kMagenta); // the bar
        QCOMPARE(harness.surface()->picture().pixel(200, 120), kGreen);  // the 15 x 15 square
    }
    const QString saved = harness.folder.filePath("window.csv");
    harness.fakes.saveDialog.queueChoice(saved);
    QTest::mouseClick(ObjectsHarness::part<QPushButton>(objects, "butsave"), Qt::LeftButton);

    const QString batch = harness.folder.filePath("batch.csv");
    // The same limit and scale as the window, and the floor when the row gives one.
    const auto run = batch_test::runProgram(QStringList{"--limit", "225", "--objects", batch} + options
                                            + QStringList{harness.picturePath});
    QVERIFY_STATUS(run, 0);
    QFile windowFile(saved), batchFile(batch);
    QVERIFY(windowFile.open(QIODevice::ReadOnly));
    QVERIFY(batchFile.open(QIODevice::ReadOnly));
    const QByteArray fromBatch = batchFile.readAll();
    QVERIFY(fromBatch.count('\n') > 3);
    const QByteArray fromWindow = windowFile.readAll();
    QCOMPARE(fromWindow, fromBatch);
    if (scale == 2) {
        // The table as the file: the reference left out, its number unused;
        // the bar's area with the user's separator.
        const objects_window::ObjectsModel& model = objects->model();
        const auto cell = [&](int row, int column) { return model.data(model.index(row, column)).toString(); };
        QCOMPARE(model.rowCount(), 3);
        // The reference, number 2, has no row, and the remaining numbers keep their gap.
        QCOMPARE(QStringList({cell(0, 0), cell(1, 0), cell(2, 0)}), QStringList({"1", "3", "4"}));
        QCOMPARE(cell(0, objects_window::ObjectsModel::Pixels), QString("200"));
        QCOMPARE(cell(0, objects_window::ObjectsModel::Area), QString("0,17"));
        const QString summary = ObjectsHarness::part<QLabel>(objects, "lblsummary")->text();
        QVERIFY2(summary.contains("Object 2 is the reference"), qPrintable(summary));
        // A screenshot is taken only when the variable names a file.
        if (qEnvironmentVariableIsSet("SKOTULA_OBJECTS_SCALE_SCREENSHOT"))
            objects->grab().save(qEnvironmentVariable("SKOTULA_OBJECTS_SCALE_SCREENSHOT"));
    }
}

// Under a reference scale a floor in mm2 is refused with its reason, as
// skotula-measure refuses --min-object-area with a reference; a floor in
// pixels works, and never paints the reference as an object left out.
void TestObjectsWindow::underAReferenceTheFloorIsInPixels()
{
    ObjectsHarness harness;
    // A 20 x 10 bar (the smallest: the reference), a 40 x 40 square, a
    // 15 x 15 square and a 41 x 29 block.
    const QImage picture =
        boxesPicture(300, 200, {{30, 40, 40, 40}, {150, 30, 20, 10}, {200, 120, 15, 15}, {90, 120, 41, 29}});
    harness.picturePath = harness.write(picture, QStringLiteral("reference.png"));
    harness.load(harness.picturePath);
    harness.control<QComboBox>("cboscale")->setCurrentIndex(2);
    // A reference area of 2, with index 1 picking the smallest object.
    harness.control<QLineEdit>("txtrefarea")->setText("2");
    harness.control<QComboBox>("cborefpick")->setCurrentIndex(1);
    harness.calculate();
    QVERIFY(harness.fakes.messages.shown.isEmpty());
    objects_window::ObjectsWindow* objects = harness.openObjects();
    auto* summary = ObjectsHarness::part<QLabel>(objects, "lblsummary");
    QVERIFY2(summary->text().contains("Object 1 is the reference"), qPrintable(summary->text()));

    ObjectsHarness::part<QComboBox>(objects, "cbofloorunit")->setCurrentText("mm2");
    ObjectsHarness::part<QLineEdit>(objects, "txtfloor")->setText("5");
    // The mm2 floor is refused, so nothing is dropped and the three objects besides the reference
    // stay.
    QCOMPARE(objects->model().rowCount(), 3);
    QVERIFY2(summary->text().startsWith("A size floor in mm2 cannot go with a reference scale, as skotula-measure's "
                                        "--min-object-area cannot"),
             qPrintable(summary->text()));
    QVERIFY(!summary->text().contains("left out, shown"));
    // The program refuses the same combination with exit status 2 and a message naming the option.
    const auto run = batch_test::runProgram({"--limit", "225", "--reference-area", "2", "--reference", "smallest",
                                             "--objects", harness.folder.filePath("b.csv"), "--min-object-area", "5",
                                             harness.picturePath});
    QVERIFY_STATUS(run, 2);
    QVERIFY2(run.err.contains("--min-object-area cannot go with a reference"), qPrintable(run.err));

    // 250 pixels: the 15 x 15 square is left out, in magenta; the 200-pixel
    // reference below it too stays the reference, not a small object.
    ObjectsHarness::part<QComboBox>(objects, "cbofloorunit")->setCurrentText("pixels");
    ObjectsHarness::part<QLineEdit>(objects, "txtfloor")->setText("250");
    // 250 pixels keeps the 1600-pixel square and the 1189-pixel block and drops the 225-pixel
    // square. The 200-pixel bar is under the floor as well but stays the reference.
    QCOMPARE(objects->model().rowCount(), 2);
    QVERIFY2(summary->text().startsWith("2 objects in the table"), qPrintable(summary->text()));
    QVERIFY2(summary->text().contains("1 smaller object left out"), qPrintable(summary->text()));
    QCOMPARE(harness.surface()->picture().pixel(200, 120), kMagenta);
    QVERIFY(harness.surface()->picture().pixel(150, 30) != kMagenta);
}

void TestObjectsWindow::aFailedSaveSaysSoAndCancelSaysNothing()
{
    ObjectsHarness harness;
    harness.measure(shapesPicture());
    objects_window::ObjectsWindow* objects = harness.openObjects();
    // A folder that does not exist: nothing can be written there.
    harness.fakes.saveDialog.queueChoice(harness.folder.filePath("missing/objects.csv"));
    QTest::mouseClick(ObjectsHarness::part<QPushButton>(objects, "butsave"), Qt::LeftButton);
    // Exactly one message, and its text starts with the failure.
    QCOMPARE(harness.fakes.messages.shown.size(), 1);
    QVERIFY(harness.fakes.messages.shown.front().text.startsWith(QStringLiteral("The objects could not be saved")));

    // Cancel writes nothing and says nothing.
    harness.fakes.saveDialog.queueCancel();
    QTest::mouseClick(ObjectsHarness::part<QPushButton>(objects, "butsave"), Qt::LeftButton);
    // The count is still 1, because the cancel added no message.
    QCOMPARE(harness.fakes.messages.shown.size(), 1);
}

void TestObjectsWindow::savedExportsAreTheBatchProgramsOwn_data()
{
    // The same three rows of connectivity, unit and floor as the csv test.
    savedCsvIsTheBatchProgramsOwn_data();
}

void TestObjectsWindow::savedExportsAreTheBatchProgramsOwn()
{
    QFETCH(int, connectivity);
    QFETCH(QString, unit);
    QFETCH(QString, floor);
    QFETCH(QStringList, options);
    ObjectsHarness harness;
    // Objects with holes, touching the edges, a name that needs quoting in
    // the GeoJSON's properties.
    QImage picture = colouredShapes();
    for (int x = 30; x < 46; ++x)
        picture.setPixel(x, 2, qRgb(0, 0, 0));
    harness.measure(picture, QStringLiteral("leaf, \"scan\".png"));
    objects_window::ObjectsWindow* objects = harness.openObjects();
    chooseConnectivity(objects, Connectivity(connectivity));
    ObjectsHarness::part<QComboBox>(objects, "cbofloorunit")->setCurrentText(unit);
    ObjectsHarness::part<QLineEdit>(objects, "txtfloor")->setText(floor);

    const QString labels = harness.folder.filePath("batch.tif"), geojson = harness.folder.filePath("batch.geojson"),
                  rois = harness.folder.filePath("batch.zip");
    // One batch run writes all three exports: labels, GeoJSON and ImageJ ROIs. Each is then saved
    // from the window and compared byte for byte.
    const auto run = batch_test::runProgram(QStringList{"--slope", "0.5", "--intercept", "0", "--limit", "225",
                                                        "--objects", harness.folder.filePath("batch.csv"),
                                                        "--labels", labels, "--geojson", geojson, "--imagej-rois",
                                                        rois}
                                            + options + QStringList{harness.picturePath});
    QVERIFY_STATUS(run, 0);
    for (const auto& [name, fromBatch] : {std::pair{"window.tif", labels}, std::pair{"window.geojson", geojson},
                                          std::pair{"window.zip", rois}}) {
        const QString saved = harness.folder.filePath(QString::fromLatin1(name));
        // saveExport returns a message, which must be empty when the save worked.
        const QString message = harness.saveExport(objects, saved);
        QVERIFY2(message.isEmpty(), qPrintable(message));
        const QByteArray expected = fileBytes(fromBatch);
        // More than 100 bytes, so an empty or very short output cannot pass the comparison.
        QVERIFY(expected.size() > 100);
        QCOMPARE(fileBytes(saved), expected);
    }
    // The first save request proposed the picture's own path with ".labels.tif" added.
    QCOMPARE(harness.fakes.saveDialog.requests.front().proposedPath,
             harness.picturePath + QStringLiteral(".labels.tif"));
    // Each save asked the busy pointer and put it back.
    QCOMPARE(harness.fakes.busyPointer.events.mid(harness.fakes.busyPointer.events.size() - 2),
             QStringList({"busy", "normal"}));
}

void TestObjectsWindow::exportsNeverReplaceThePictureAndSayWhy()
{
    ObjectsHarness harness;
    harness.measure(shapesPicture());
    objects_window::ObjectsWindow* objects = harness.openObjects();
    // A PNG named .tif is a picture all the same.
    const QString otherPicture = harness.folder.filePath("other.tif");
    // A byte copy of the open picture under another name.
    QVERIFY(QFile::copy(harness.picturePath, otherPicture));
    // A link to the open picture. Its case expects the same refusal as the picture itself.
    QFile::link(harness.picturePath, harness.folder.filePath("link.tif"));
    struct Case {
        QString chosen;
        QString reason; // the start of the message's detail
    };
    // Each case pairs a chosen path with the start of the message's detail: the open picture, a
    // link to it, another picture, a name for none of the exports, and a folder that does not
    // exist.
    const Case cases[] = {
        {harness.picturePath, harness.picturePath + QStringLiteral(" is the picture that is open; it is never replaced.")},
        {harness.folder.filePath("link.tif"),
         harness.folder.filePath("link.tif") + QStringLiteral(" is the picture that is open; it is never replaced.")},
        {otherPicture, QStringLiteral("The label picture ")},
        {harness.folder.filePath("objects.txt"), harness.folder.filePath("objects.txt")
                                                     + QStringLiteral(" is named for none of the exports")},
        {harness.folder.filePath("missing/objects.geojson"), QStringLiteral("Cannot")},
    };
    // The folder's entries, hidden ones included, are listed beforehand, so any file left behind
    // by the refusals shows up in the later comparison.
    const QStringList before = QDir(harness.folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QFile pictureFile(harness.picturePath);
    QVERIFY(pictureFile.open(QIODevice::ReadOnly));
    const QByteArray pictureBytes = pictureFile.readAll();
    pictureFile.close();
    // Messages are cleared for each case, so exactly one is counted per refusal.
    for (const Case& c : cases) {
        harness.fakes.messages.shown.clear();
        harness.fakes.saveDialog.queueChoice(c.chosen);
        QTest::mouseClick(ObjectsHarness::part<QPushButton>(objects, "butexports"), Qt::LeftButton);
        QCOMPARE(harness.fakes.messages.shown.size(), 1);
        QCOMPARE(harness.fakes.messages.shown.front().text,
                 QStringLiteral("The objects could not be saved to %1.").arg(c.chosen));
        QVERIFY2(harness.fakes.messages.shown.front().detail.startsWith(c.reason),
                 qPrintable(harness.fakes.messages.shown.front().detail));
    }
    // The open picture's bytes must be unchanged after every refusal.
    QVERIFY(pictureFile.open(QIODevice::ReadOnly));
    QCOMPARE(pictureFile.readAll(), pictureBytes);
    // The name meant for none of the exports must not have been created.
    QVERIFY(!QFileInfo::exists(harness.folder.filePath("objects.txt")));
    // Nothing made, nothing left behind: no temporary file beside the outputs.
    QCOMPARE(QDir(harness.folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);

    // Cancel writes nothing and says nothing.
    harness.fakes.messages.shown.clear();
    harness.fakes.saveDialog.queueCancel();
    QTest::mouseClick(ObjectsHarness::part<QPushButton>(objects, "butexports"), Qt::LeftButton);
    QVERIFY(harness.fakes.messages.shown.empty());
}

void TestObjectsWindow::keyboardAloneFromOpeningToSaving()
{
    ObjectsHarness harness;
    harness.measure(shapesPicture());
    objects_window::ObjectsWindow* objects = harness.openObjects();
    QVERIFY(objects && objects->isVisible());
    // Waits until the window is active so that keys reach it. Focus must start on the table.
    QVERIFY(QTest::qWaitForWindowActive(objects));
    auto* table = ObjectsHarness::part<QTableView>(objects, "tblobjects");
    QCOMPARE(QApplication::focusWidget(), table);

    QSignalSpy selected(objects, &objects_window::ObjectsWindow::objectSelected);
    // Two presses of Down select a row and emit objectSelected.
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Down);
    QVERIFY(!selected.isEmpty());
    QCOMPARE(table->selectionModel()->selectedRows().size(), 1);

    // The expected Tab order, from the table through every control to Close.
    const char* const order[] = {"cboconnect", "txtfloor", "cbofloorunit", "chknumbers", "chksplit", "lblsummary",
                                 "butsave", "butexports", "butclose"};
    for (const char* name : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(name));
        // Typing 2 into the floor. Once the unit moves to pixels below, objects of one pixel are
        // dropped.
        if (QString::fromLatin1(name) == "txtfloor")
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("2"));
        if (QString::fromLatin1(name) == "cbofloorunit")
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down); // pixels
        // Space ticks the numbers box.
        if (QString::fromLatin1(name) == "chknumbers")
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        // Each button gets its path queued just before Space presses it.
        if (QString::fromLatin1(name) == "butsave") {
            harness.fakes.saveDialog.queueChoice(harness.folder.filePath("keys.csv"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        }
        if (QString::fromLatin1(name) == "butexports") {
            harness.fakes.saveDialog.queueChoice(harness.folder.filePath("keys.geojson"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        }
    }
    QVERIFY(ObjectsHarness::part<QCheckBox>(objects, "chknumbers")->isChecked());
    QCOMPARE(objects->model().rowCount(), 6); // the specks of one pixel dropped
    QFile saved(harness.folder.filePath("keys.csv"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // Seven line ends: a header and six rows.
    QCOMPARE(saved.readAll().count('\n'), 7);
    QFile outlines(harness.folder.filePath("keys.geojson"));
    QVERIFY(outlines.open(QIODevice::ReadOnly));
    // Six features, one for each row in the table.
    QCOMPARE(outlines.readAll().count("\"Feature\""), 6);

    // Escape, sent from the last control, closes the window.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!objects->isVisible());
}

void TestObjectsWindow::screenReaderReadsTableSummaryAndSettings()
{
    ObjectsHarness harness;
    harness.measure(shapesPicture());
    objects_window::ObjectsWindow* objects = harness.openObjects();

    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(ObjectsHarness::part(objects, "tblobjects"));
    QVERIFY(table);
    QCOMPARE(table->role(), QAccessible::Table);
    QCOMPARE(table->text(QAccessible::Name), QStringLiteral("Objects"));
    QAccessibleTableInterface* cells = table->tableInterface();
    QVERIFY(cells);
    QCOMPARE(cells->rowCount(), objects->model().rowCount());
    // 19 columns, the nine basic and ten shape columns. Counting from 0, column 11 is circularity.
    QCOMPARE(cells->columnCount(), 19);
    QCOMPARE(cells->columnDescription(1), QStringLiteral("Pixels"));
    QCOMPARE(cells->columnDescription(11), QStringLiteral("Circularity"));
    QAccessibleInterface* cell = cells->cellAt(0, 1);
    QVERIFY(cell);
    // The first row's pixel cell reads 80, the ring's pixel count.
    QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("80"));

    QAccessibleInterface* summary = QAccessible::queryAccessibleInterface(ObjectsHarness::part(objects, "lblsummary"));
    // The summary label's accessible name is its full text, and it has a description as well.
    QCOMPARE(summary->text(QAccessible::Name), ObjectsHarness::part<QLabel>(objects, "lblsummary")->text());
    QVERIFY(!summary->text(QAccessible::Description).isEmpty());

    // The accessible names of the settings and buttons. The ellipsis is written as U+2026.
    const std::pair<const char*, const char*> settings[] = {{"txtfloor", "Size floor"},
                                                            {"chknumbers", "Show numbers on the picture"},
                                                            {"butsave", "Save CSV\u2026"},
                                                            {"butexports", "Save exports\u2026"},
                                                            {"gaugeobjects", "Progress of finding the objects"},
                                                            {"chksplit", "Split touching objects"},
                                                            {"spnsolidity", "Solidity below"},
                                                            {"spndepth", "Depth"}};
    for (const auto& [name, accessibleName] : settings) {
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(ObjectsHarness::part(objects, name));
        QVERIFY2(control, name);
        QCOMPARE(control->text(QAccessible::Name), QString(accessibleName));
    }
    // A combo box reads as its current choice, labelled by its caption.
    for (const auto& [name, caption, value] : {std::tuple{"cboconnect", "Connectivity:", "8: corners join"},
                                               std::tuple{"cbofloorunit", "", "mm2"}}) {
        QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(ObjectsHarness::part(objects, name));
        QCOMPARE(combo->role(), QAccessible::ComboBox);
        QCOMPARE(combo->text(QAccessible::Name), QString(value));
        QVERIFY(!combo->text(QAccessible::Description).isEmpty());
        // The combo's Label relations give its caption. The floor unit combo has none, so its
        // joined list is empty.
        QStringList labels;
        for (const auto& [label, relation] : combo->relations(QAccessible::Label))
            labels << label->text(QAccessible::Name);
        QCOMPARE(labels.join(u'|'), QString(caption));
    }
}

void TestObjectsWindow::newPictureEmptiesTheTable()
{
    ObjectsHarness harness;
    harness.measure(shapesPicture());
    objects_window::ObjectsWindow* objects = harness.openObjects();
    QVERIFY(objects->model().rowCount() > 0);
    // Loading another picture empties the table before any calculation, and the summary says there
    // are no objects yet.
    harness.load(harness.write(boxesPicture(20, 20, {{2, 2, 3, 3}}), "other.png"));
    QCOMPARE(objects->model().rowCount(), 0);
    QVERIFY(ObjectsHarness::part<QLabel>(objects, "lblsummary")->text().startsWith(QStringLiteral("No objects yet")));
    // After calculating, the 3 x 3 box is the one object.
    harness.calculate();
    ObjectsHarness::waitForObjects(objects);
    QCOMPARE(objects->model().rowCount(), 1);

    // Reloaded: said plainly, the progress bar empty again.
    harness.window->findChild<QAction*>(QStringLiteral("actReload"))->trigger();
    QCOMPARE(objects->model().rowCount(), 0);
    const QString summary = ObjectsHarness::part<QLabel>(objects, "lblsummary")->text();
    QVERIFY2(summary.startsWith(QStringLiteral("The picture was reloaded and is unmarked")), qPrintable(summary));
    auto* gauge = ObjectsHarness::part<QProgressBar>(objects, "gaugeobjects");
    QCOMPARE(gauge->value(), gauge->minimum());
    harness.calculate();
    ObjectsHarness::waitForObjects(objects);
    QCOMPARE(objects->model().rowCount(), 1);
}

// Two discs of radius 24 whose centres are 42 px apart, nearly black on
// white: one object, two leaves; and a square apart, after them.
static QImage touchingDiscs()
{
    // A 110 x 70 picture on white.
    QImage picture(110, 70, QImage::Format_RGB32);
    picture.fill(Qt::white);
    // A 7 x 6 square at x 100 to 106 and y 62 to 67, apart from the discs and after them in
    // reading order.
    for (int y = 62; y < 68; ++y)
        for (int x = 100; x < 107; ++x)
            picture.setPixel(x, y, qRgb(20, 20, 20));
    // Centres (30, 35) and (72, 35) are 42 apart, less than the 48 the two radii add to, so the
    // discs overlap and form one object.
    for (const int cx : {30, 72})
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if ((x - cx) * (x - cx) + (y - 35) * (y - 35) <= 24 * 24)
                    picture.setPixel(x, y, qRgb(20, 20, 20));
    return picture;
}

void TestObjectsWindow::splitTouchingShowsTheBatchProgramsParts()
{
    ObjectsHarness harness;
    harness.measure(touchingDiscs(), QStringLiteral("discs.png"));
    objects_window::ObjectsWindow* objects = harness.openObjects();
    auto* split = ObjectsHarness::part<QCheckBox>(objects, "chksplit");
    auto* solidity = ObjectsHarness::part<QWidget>(objects, "spnsolidity");
    auto* depth = ObjectsHarness::part<QWidget>(objects, "spndepth");
    // Off by default: today's window, one object, no parent column.
    QVERIFY(!split->isChecked());
    QVERIFY(!solidity->isEnabled() && !depth->isEnabled());
    // Two rows: the joined discs and the square.
    QCOMPARE(objects->model().rowCount(), 2);
    QCOMPARE(objects->model().columnCount(), 19);
    // The joined discs' pixel count, used to check that the parts add up to it.
    const std::uint64_t whole = objects->model().objectAt(0).pixels;

    // Ticking split enables its two settings and stores the choice under objects/split_touching.
    QTest::mouseClick(split, Qt::LeftButton);
    ObjectsHarness::waitForObjects(objects);
    QVERIFY(solidity->isEnabled() && depth->isEnabled());
    QCOMPARE(harness.fakes.settings.values.value("objects/split_touching"), QStringLiteral("true"));
    // Three rows, the two parts and the square, and a 20th column, index 19, headed "Parent".
    QCOMPARE(objects->model().rowCount(), 3);
    QCOMPARE(objects->model().headerData(19, Qt::Horizontal).toString(), QStringLiteral("Parent"));
    QCOMPARE(objects->model().objectAt(0).pixels + objects->model().objectAt(1).pixels, whole);
    QVERIFY(ObjectsHarness::part<QPushButton>(objects, "butexports")->isEnabled());

    // The saved table is skotula-measure --split-touching's objects file.
    const QString saved = harness.folder.filePath("window.csv");
    harness.fakes.saveDialog.queueChoice(saved);
    QTest::mouseClick(ObjectsHarness::part<QPushButton>(objects, "butsave"), Qt::LeftButton);
    const QString batch = harness.folder.filePath("batch.csv");
    const QString labels = harness.folder.filePath("batch.tif"), geojson = harness.folder.filePath("batch.geojson"),
                  rois = harness.folder.filePath("batch.zip");
    const auto run = batch_test::runProgram({"--slope", "0.5", "--intercept", "0", "--limit", "225", "--objects",
                                             batch, "--split-touching", "--labels", labels, "--geojson", geojson,
                                             "--imagej-rois", rois, harness.picturePath});
    QVERIFY_STATUS(run, 0);
    QFile windowFile(saved), batchFile(batch);
    QVERIFY(windowFile.open(QIODevice::ReadOnly));
    QVERIFY(batchFile.open(QIODevice::ReadOnly));
    const QByteArray fromBatch = batchFile.readAll();
    // Four line ends: the header and three rows.
    QCOMPARE(fromBatch.count('\n'), 4);
    QCOMPARE(windowFile.readAll(), fromBatch);
    // Save exports… writes the parts as skotula-measure --split-touching does.
    for (const auto& [name, fromProgram] : {std::pair{"window.tif", labels}, std::pair{"window.geojson", geojson},
                                            std::pair{"window.zip", rois}}) {
        const QString exported = harness.folder.filePath(QString::fromLatin1(name));
        const QString message = harness.saveExport(objects, exported);
        QVERIFY2(message.isEmpty(), qPrintable(message));
        const QByteArray expected = fileBytes(fromProgram);
        // Only the GeoJSON must name parent 1. The other exports are compared by their bytes
        // alone.
        QVERIFY(expected.contains("\"parent\": 1") || !QByteArray(name).endsWith(".geojson"));
        QCOMPARE(fileBytes(exported), expected);
    }

    // A pixel of the right disc selects its part, not the left one's.
    QVERIFY(objects->selectObjectAt(90, 35));
    const QModelIndexList rows =
        ObjectsHarness::part<QTableView>(objects, "tblobjects")->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QVERIFY(objects->model().objectAt(rows.front().row()).left > 40);

    // Unchecked: one object again.
    QTest::mouseClick(split, Qt::LeftButton);
    ObjectsHarness::waitForObjects(objects);
    QCOMPARE(objects->model().rowCount(), 2);
}

// The size floor weighs whole objects before they are split, as
// skotula-measure's --min-object-pixels does: a split object's parts stay or
// go together (one left out is painted whole in the floor's colour), and a
// part's parent is its object's number among the objects the floor keeps
// (a reference among them), so the saved table and exports are the
// program's bytes.
void TestObjectsWindow::aFloorWeighsWholeObjectsBeforeTheSplit_data()
{
    // The floor in pixels, empty for none. reference makes the largest object the reference. rows
    // is the expected table size.
    QTest::addColumn<QString>("floor"); // pixels
    QTest::addColumn<bool>("reference");
    QTest::addColumn<int>("rows");
    // Each floor is run twice, with and without a reference. The reference, the square, takes one
    // row away.
    for (const bool reference : {false, true}) {
        const char* const under = reference ? ", reference" : "";
        // All kept: speck, square, two parts, disc (the square the reference or not).
        QTest::newRow(qPrintable(QStringLiteral("no floor%1").arg(under))) << QString() << reference << (reference ? 4 : 5);
        // The speck before the pair left out: the pair's parent moves up by one.
        QTest::newRow(qPrintable(QStringLiteral("a speck out%1").arg(under))) << "40" << reference << (reference ? 3 : 4);
        // Above the small part and the disc, below the pair: both parts stay.
        QTest::newRow(qPrintable(QStringLiteral("small parts kept%1").arg(under))) << "1000" << reference << (reference ? 2 : 3);
        // Above the pair: the whole pair out, painted whole.
        QTest::newRow(qPrintable(QStringLiteral("the pair out%1").arg(under))) << "3000" << reference << (reference ? 0 : 1);
    }
}

void TestObjectsWindow::aFloorWeighsWholeObjectsBeforeTheSplit()
{
    QFETCH(QString, floor);
    QFETCH(bool, reference);
    QFETCH(int, rows);
    // In reading order: a 6 x 6 speck, a 70 x 70 square (the largest, the
    // reference when there is one), a disc of radius 24 touching one of 15
    // (parts of about 1,800 and 700 pixels, 2,500 together), a disc of
    // radius 10 (317 pixels).
    QImage picture(300, 130, QImage::Format_RGB32);
    picture.fill(Qt::white);
    const auto inDisc = [](int x, int y, int cx, int cy, int r) {
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    };
    // The shape tests are a 6 x 6 speck of 36 pixels, a 70 x 70 square of 4900, two overlapping
    // discs that form one object, and a small disc.
    const std::vector<std::function<bool(int, int)>> shapes{
        [](int x, int y) { return x >= 10 && x < 16 && y >= 5 && y < 11; },
        [](int x, int y) { return x >= 200 && x < 270 && y >= 10 && y < 80; },
        [&](int x, int y) { return inDisc(x, y, 30, 70, 24) || inDisc(x, y, 66, 70, 15); },
        [&](int x, int y) { return inDisc(x, y, 150, 112, 10); },
    };
    // Sizes are counted from the tests themselves. The pair's size is the whole object's, which is
    // what the floor weighs.
    std::vector<std::uint64_t> sizes(shapes.size(), 0);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            for (std::size_t k = 0; k < shapes.size(); ++k)
                if (shapes[k](x, y)) {
                    picture.setPixel(x, y, qRgb(20, 20, 20));
                    ++sizes[k];
                }
    ObjectsHarness harness;
    harness.picturePath = harness.write(picture, QStringLiteral("floored.png"));
    harness.load(harness.picturePath);
    // The program's options are built alongside the window's settings so that both measure the
    // same way.
    QStringList options{"--limit", "225", "--split-touching"};
    if (reference) {
        harness.control<QComboBox>("cboscale")->setCurrentIndex(2);
        harness.control<QLineEdit>("txtrefarea")->setText(QStringLiteral("100"));
        harness.control<QComboBox>("cborefpick")->setCurrentIndex(0);
        options += {"--reference-area", "100", "--reference", "largest"};
    } else {
        options += {"--slope", "0.5", "--intercept", "0"};
    }
    if (!floor.isEmpty())
        options += {"--min-object-pixels", floor};
    harness.calculate();
    QVERIFY(harness.fakes.messages.shown.isEmpty());
    objects_window::ObjectsWindow* objects = harness.openObjects();
    // Split is turned on before the floor is set.
    QTest::mouseClick(ObjectsHarness::part<QCheckBox>(objects, "chksplit"), Qt::LeftButton);
    ObjectsHarness::waitForObjects(objects);
    ObjectsHarness::part<QComboBox>(objects, "cbofloorunit")->setCurrentText(QStringLiteral("pixels"));
    ObjectsHarness::part<QLineEdit>(objects, "txtfloor")->setText(floor);
    QCOMPARE(objects->model().rowCount(), rows);

    // What the floor leaves out is painted whole, and nothing else.
    const std::uint64_t smallest = floor.isEmpty() ? 0 : floor.toULongLong();
    const QImage shown = harness.surface()->picture();
    for (std::size_t k = 0; k < shapes.size(); ++k) {
        // A shape is out when its whole size is below the floor, unless it is the square under a
        // reference. A floor of 3000 leaves out 36, about 2500 and 317 pixels, but never parts of
        // the pair on their own.
        const bool out = sizes[k] < smallest && !(reference && k == 1);
        std::uint64_t magenta = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                magenta += shapes[k](x, y) && shown.pixel(x, y) == kMagenta;
        // Either all of a shape's pixels are magenta or none are.
        QCOMPARE(magenta, out ? sizes[k] : 0);
    }

    // The saved table and every export are skotula-measure's.
    const QString saved = harness.folder.filePath("window.csv");
    harness.fakes.saveDialog.queueChoice(saved);
    QTest::mouseClick(ObjectsHarness::part<QPushButton>(objects, "butsave"), Qt::LeftButton);
    const QString batch = harness.folder.filePath("batch.csv");
    const QString labels = harness.folder.filePath("batch.tif"), geojson = harness.folder.filePath("batch.geojson"),
                  rois = harness.folder.filePath("batch.zip");
    const auto run = batch_test::runProgram(options + QStringList{"--objects", batch, "--labels", labels, "--geojson",
                                                                  geojson, "--imagej-rois", rois, harness.picturePath});
    QVERIFY_STATUS(run, 0);
    QFile windowFile(saved), batchFile(batch);
    QVERIFY(windowFile.open(QIODevice::ReadOnly));
    QVERIFY(batchFile.open(QIODevice::ReadOnly));
    const QByteArray fromBatch = batchFile.readAll();
    // A header plus one line for each row.
    QCOMPARE(fromBatch.count('\n'), rows + 1);
    QCOMPARE(windowFile.readAll(), fromBatch);
    // With no rows, the exports are not compared.
    if (rows == 0)
        return;
    for (const auto& [name, fromProgram] : {std::pair{"window.tif", labels}, std::pair{"window.geojson", geojson},
                                            std::pair{"window.zip", rois}}) {
        const QString exported = harness.folder.filePath(QString::fromLatin1(name));
        const QString message = harness.saveExport(objects, exported);
        QVERIFY2(message.isEmpty(), qPrintable(message));
        const QByteArray expected = fileBytes(fromProgram);
        QVERIFY2(!expected.isEmpty(), name);
        QCOMPARE(fileBytes(exported), expected);
    }
}

// The split's two spin boxes show and read numbers with the window's
// decimal separator.
void TestObjectsWindow::theSplitsNumbersFollowTheSeparator()
{
    ObjectsHarness harness;
    // Numbers in the window use a comma.
    harness.fakes.numbers.separator = ',';
    harness.measure(touchingDiscs(), QStringLiteral("discs.png"));
    objects_window::ObjectsWindow* objects = harness.openObjects();
    auto* solidity = ObjectsHarness::part<QDoubleSpinBox>(objects, "spnsolidity");
    auto* depth = ObjectsHarness::part<QDoubleSpinBox>(objects, "spndepth");
    // The defaults 0.95 and 2.5 are shown with a comma, the depth with its " px" suffix.
    QCOMPARE(solidity->text(), QStringLiteral("0,95"));
    QCOMPARE(depth->text(), QStringLiteral("2,5 px"));
    QTest::mouseClick(ObjectsHarness::part<QCheckBox>(objects, "chksplit"), Qt::LeftButton);
    ObjectsHarness::waitForObjects(objects);
    // Typed with a comma, the depth is read with it.
    depth->selectAll();
    QTest::keyClicks(depth, QStringLiteral("3,5"));
    // "3,5" typed with the comma is read as 3.5.
    QCOMPARE(depth->value(), 3.5);
    // The changed depth splits the objects again, and the wait lets that finish.
    ObjectsHarness::waitForObjects(objects);

    // With a point as separator, the boxes show a point.
    ObjectsHarness dotted;
    // A second harness whose numbers use a point, to check that the boxes switch with the
    // separator.
    dotted.fakes.numbers.separator = '.';
    dotted.measure(touchingDiscs(), QStringLiteral("discs.png"));
    objects_window::ObjectsWindow* again = dotted.openObjects();
    QCOMPARE(ObjectsHarness::part<QDoubleSpinBox>(again, "spnsolidity")->text(), QStringLiteral("0.95"));
    QCOMPARE(ObjectsHarness::part<QDoubleSpinBox>(again, "spndepth")->text(), QStringLiteral("2.5 px"));
}

QTEST_MAIN(TestObjectsWindow)
#include "test_objects_window.moc"
