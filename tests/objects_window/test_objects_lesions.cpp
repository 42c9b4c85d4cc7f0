// The Objects window's lesion columns through the real windows: each
// object's lesion pixels, lesion area, severity and number of lesions
// against flood fills written here, at both connectivities and under a size
// floor, the columns gone again with lesions off, and the saved CSV against
// skotula-measure run with the same lesion rule.

#include "objects_harness.h"

#include "main_window/measuring_choice.h"
#include "objects_window/objects_overlay.h"
#include "tests/batch/program_run.h"

#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableView>

#include <deque>
#include <map>

namespace {

// Worked through the dark test in slowObjects, red + 256·green + 65536·blue against 225·65793 =
// 14803425: kLeaf packs to 60 + 35840 + 2621440 = 2657340 and kLesion to 120 + 18432 + 2359296 =
// 2377848, both dark, while kPaper packs to 16317178 and stays light. Only kLesion has its green
// below its red, so it alone passes the lesion test.
const QRgb kLeaf = qRgb(60, 140, 40);    // dark at 225, NGRDI 0.4: no lesion
const QRgb kLesion = qRgb(120, 72, 36);  // dark at 225, NGRDI -0.25: lesion
const QRgb kPaper = qRgb(250, 250, 248); // light

// Leaves on paper, 48 x 32: one with two lesions meeting only at a corner
// and one at its edge; a ring-shaped leaf whose lesion rings its hole; a
// leaf on the picture's corner with a lesion on the picture's edge; a leaf
// with a one-pixel lesion; a small leaf with no lesion.
QImage leavesPicture()
{
    // 48 x 32, so the boxes below can run to the last column and the last row.
    QImage picture(48, 32, QImage::Format_RGB32);
    // Paper first, so every pixel that no box covers stays light and belongs to no object.
    picture.fill(kPaper);
    QPainter painter(&picture);
    painter.setPen(Qt::NoPen);
    // Each call paints over what earlier calls left, so the order of the calls below matters: a
    // lesion must come after the leaf it sits in, and the hole after its leaf but before the
    // lesion ring around it.
    const auto box = [&painter](QRgb colour, int left, int top, int width, int height) {
        painter.fillRect(QRect(left, top, width, height), QColor::fromRgb(colour));
    };
    // The first leaf covers x 2 to 21 and y 2 to 15, 280 pixels. Its three lesions hold 9 + 9 + 12
    // = 30 of them.
    box(kLeaf, 2, 2, 20, 14);
    // Covers x 4 to 6 and y 4 to 6. The next box starts at (7, 7), so (6, 6) and (7, 7) share only
    // a corner: one lesion under 8-connectivity and two under 4.
    box(kLesion, 4, 4, 3, 3);
    box(kLesion, 7, 7, 3, 3); // meets the one above at a corner
    // x 18 to 21 and y 2 to 4, flush with the leaf's top and right sides, so this lesion's region
    // reaches the border of its object.
    box(kLesion, 18, 2, 4, 3);
    // The ring leaf spans x 26 to 39 and y 2 to 15. With its 6 x 6 hole cut out it keeps 196 − 36
    // = 160 dark pixels.
    box(kLeaf, 26, 2, 14, 14);
    box(kPaper, 30, 6, 6, 6); // the hole
    // The four strips hold 8 + 8 + 6 + 6 = 28 pixels and meet side on at their ends, so the ring
    // is one lesion under either connectivity.
    box(kLesion, 29, 5, 8, 1);
    box(kLesion, 29, 12, 8, 1);
    box(kLesion, 29, 6, 1, 6);
    box(kLesion, 36, 6, 1, 6);
    // x 40 to 47 and y 20 to 31 run to the picture's last column and last row, so both flood fills
    // reach their bounds checks on two edges.
    box(kLeaf, 40, 20, 8, 12);
    // 3 x 4 = 12 lesion pixels in the picture's bottom-right corner.
    box(kLesion, 45, 28, 3, 4);
    // 10 x 8 = 80 pixels. Its single lesion pixel at (5, 23) gives a severity of 1 / 80 = 0.0125.
    box(kLeaf, 2, 20, 10, 8);
    box(kLesion, 5, 23, 1, 1);
    // A 2 x 2 leaf of 4 pixels. It is the only object that the 10-pixel floor drops.
    box(kLeaf, 16, 24, 2, 2);
    // The painter is ended before the picture is returned, so it no longer holds the image it
    // writes to.
    painter.end();
    return picture;
}

// One object as the reference count gives it: pixels are all its dark pixels, lesionPixels are
// those of them that pass the lesion test, and lesions is the number of separate lesion regions
// lying in it.
struct SlowObject {
    std::uint64_t pixels = 0;
    std::uint64_t lesionPixels = 0;
    std::uint64_t lesions = 0;
};

// Labels of `mask` (0 = not set), 1, 2, ... in reading order of the first
// pixels, by a breadth-first flood fill.
std::vector<int> floodLabels(const std::vector<bool>& mask, int width, int height, bool eight, int& count)
{
    // 0 marks a pixel that is outside the mask or not yet reached. count is reset here, so
    // afterwards it holds the number of regions, which is also the highest label.
    std::vector<int> label(mask.size(), 0);
    count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A set pixel that already has a label belongs to a region started earlier. Only an
            // unlabelled one starts a new region, so labels rise in the row-major order of each
            // region's first pixel.
            if (!mask[std::size_t(y * width + x)] || label[std::size_t(y * width + x)] != 0)
                continue;
            ++count;
            std::deque<std::pair<int, int>> todo{{x, y}};
            // A pixel is labelled when it is queued, not when it is taken out, so no pixel enters
            // the queue twice even when several neighbours reach it.
            label[std::size_t(y * width + x)] = count;
            while (!todo.empty()) {
                const auto [px, py] = todo.front();
                todo.pop_front();
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Skips the pixel itself and, under 4-connectivity, its four diagonal
                        // neighbours. (6, 6) and (7, 7) of the first leaf share only a diagonal,
                        // so they are joined only when eight is true.
                        if ((dx == 0 && dy == 0) || (!eight && dx != 0 && dy != 0))
                            continue;
                        const int nx = px + dx, ny = py + dy;
                        // Neighbours off the picture are skipped, which keeps regions that touch
                        // an edge inside the mask's index range.
                        if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                            continue;
                        const std::size_t at = std::size_t(ny * width + nx);
                        if (mask[at] && label[at] == 0) {
                            label[at] = count;
                            todo.emplace_back(nx, ny);
                        }
                    }
            }
        }
    return label;
}

// The objects of the dark pixels (packed colour below grey 225) in reading
// order, each with its pixels that are also NGRDI < 0 and the connected
// regions those form.
std::vector<SlowObject> slowObjects(const QImage& picture, bool eight)
{
    const int width = picture.width(), height = picture.height();
    // Both masks are row-major with index y · width + x, the layout floodLabels reads.
    std::vector<bool> dark(std::size_t(width * height)), lesion(std::size_t(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb p = picture.pixel(x, y);
            const long long packed = qRed(p) + 256LL * qGreen(p) + 65536LL * qBlue(p);
            // 225 · (1 + 256 + 65536) is 225 packed into each channel, 14803425. A pixel is dark
            // when its packed value is below this, which is not the same as each channel being
            // below 225.
            const bool isDark = packed < 225LL * (1 + 256 + 65536);
            dark[std::size_t(y * width + x)] = isDark;
            // NGRDI, (green − red) / (green + red), has the sign of green − red whenever the sum
            // is positive, so comparing the difference with 0 needs no division. A lesion pixel
            // must also be dark.
            lesion[std::size_t(y * width + x)] = isDark && qGreen(p) - qRed(p) < 0;
        }
    int objects = 0, lesions = 0;
    // Objects and lesions are labelled by two separate fills with the same connectivity. Every
    // lesion pixel is also dark, so each lesion region lies wholly inside one object.
    const std::vector<int> objectOf = floodLabels(dark, width, height, eight, objects);
    const std::vector<int> lesionOf = floodLabels(lesion, width, height, eight, lesions);
    std::vector<SlowObject> found(static_cast<std::size_t>(objects));
    // Keyed by lesion label, so a lesion is tied to its leaf once, however many pixels it has.
    std::map<int, int> leafOfLesion;
    for (std::size_t i = 0; i < dark.size(); ++i) {
        if (objectOf[i] == 0)
            continue;
        // Object labels start at 1, so label − 1 is the object's place in found, which is already
        // in the labels' reading order.
        SlowObject& object = found[std::size_t(objectOf[i] - 1)];
        ++object.pixels;
        if (lesionOf[i] != 0) {
            ++object.lesionPixels;
            leafOfLesion[lesionOf[i]] = objectOf[i];
        }
    }
    // Each lesion region adds exactly one to the leaf that holds it. The first leaf gets 2 under
    // 8-connectivity and 3 under 4.
    for (const auto& [lesionLabel, leaf] : leafOfLesion)
        ++found[std::size_t(leaf - 1)].lesions;
    return found;
}

// Gives the exact fraction with a comma for the point: 1 lesion pixel of 80 gives "0,0125". An
// object with no pixels gives "0" instead of a division by zero.
QString severityWritten(std::uint64_t part, std::uint64_t whole)
{
    if (whole == 0)
        return QStringLiteral("0");
    // FloatingPointShortest writes the fewest digits that read back to the same double, not a
    // fixed number of decimals.
    return QString::number(double(part) / double(whole), 'g', QLocale::FloatingPointShortest).replace(u'.', u',');
}

// In percent with two decimals, as the table and the summary show it.
QString severityPercent(std::uint64_t part, std::uint64_t whole)
{
    // 12 lesion pixels of 96 give 12.5, written "12,50". A whole of 0 gives "0,00".
    return QString::number(whole == 0 ? 0.0 : 100.0 * double(part) / double(whole), 'f', 2).replace(u'.', u',');
}

// One line of the batch program's csv as its fields: a field in double
// quotes may hold commas, a doubled quote standing for one.
QStringList csvFields(const QString& line)
{
    // Starts with one empty field, so an empty line yields one field and a trailing comma yields a
    // last empty field.
    QStringList fields{QString()};
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        // Inside quotes, two quotes in a row add one quote to the field and skip the second.
        if (quoted && c == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
            fields.last() += c;
            ++i;
        } else if (c == u'"') {
            quoted = !quoted;
        } else if (c == u',' && !quoted) {
            fields << QString();
        } else {
            fields.last() += c;
        }
    }
    return fields;
}

QString halves(std::uint64_t pixels)
{
    // Half the count with two decimals and a comma, the area at 0.5 per pixel: 9 pixels give
    // "4,50".
    return QString::number(0.5 * double(pixels), 'f', 2).replace(u'.', u',');
}

// Lesions by NGRDI below 0, set through the dialog and kept.
void setLesions(ObjectsHarness& h, bool on)
{
    // Only a visible dialog named lesionDialog is taken, so a hidden one is never the one that
    // gets set.
    h.window->measuringChoice()->openLesions();
    QDialog* dialog = nullptr;
    for (QDialog* shown : h.window->findChildren<QDialog*>("lesionDialog"))
        if (shown->isVisible())
            dialog = shown;
    QVERIFY(dialog);
    // The rule is chosen by its shown text: "NGRDI" turns lesions on and "Off" turns them off.
    dialog->findChild<QComboBox*>("cboLesionRule")->setCurrentText(on ? QStringLiteral("NGRDI") : QStringLiteral("Off"));
    if (on) {
        auto* limit = dialog->findChild<QLineEdit*>("txtLesionLimit");
        // A limit of 0 makes the window's rule NGRDI below 0. That is the test slowObjects writes,
        // and the batch runs get it as --lesion-limit 0.
        limit->setText(QStringLiteral("0"));
    }
    // Only OK keeps the choice. Afterwards the main window's measuring choice must hold lesion
    // settings exactly when they were turned on.
    QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(h.window->measuringChoice()->lesions().has_value(), on);
    // The keyboard back to the main window, as a window manager gives it
    // once the dialog has gone.
    QVERIFY(!dialog->isVisible());
    QCoreApplication::processEvents();
    QApplication::setActiveWindow(h.window.get());
    QCOMPARE(QApplication::activeWindow(), h.window.get());
}

void chooseConnectivity(objects_window::ObjectsWindow* objects, bool eight)
{
    // Index 0 is 8-connectivity and index 1 is 4. The wait lets the window finish finding its
    // objects again before the caller reads the table.
    auto* choice = ObjectsHarness::part<QComboBox>(objects, "cboconnect");
    choice->setCurrentIndex(eight ? 0 : 1);
    ObjectsHarness::waitForObjects(objects);
}

} // namespace

// Each slot builds its own ObjectsHarness and sets lesions through the dialog before it measures
// leavesPicture, so the first calculation already carries the lesion rule.
class TestObjectsLesions : public QObject {
    Q_OBJECT

private slots:
    void lesionColumnsMatchAFloodFill_data();
    void lesionColumnsMatchAFloodFill();
    void columnsGoWithLesionsOff();
    void droppedLeavesShowWholeAndTheirLesionsComeBack();
    void perPictureNumbersAreTheBatchPrograms_data();
    void perPictureNumbersAreTheBatchPrograms();
    void savedCsvIsTheBatchProgramsWithTheLesionRule_data();
    void savedCsvIsTheBatchProgramsWithTheLesionRule();
};

void TestObjectsLesions::lesionColumnsMatchAFloodFill_data()
{
    QTest::addColumn<bool>("eight");
    QTest::addColumn<QString>("floor");
    // The 10-pixel floor keeps every leaf except the 4-pixel one, so the table loses exactly one
    // row.
    QTest::newRow("8") << true << "";
    QTest::newRow("4") << false << "";
    QTest::newRow("8, floor 10 px") << true << "10";
}

void TestObjectsLesions::lesionColumnsMatchAFloodFill()
{
    QFETCH(bool, eight);
    QFETCH(QString, floor);
    ObjectsHarness h;
    // Lesions are set before measuring, so the measurement that fills the table already has a
    // lesion rule.
    setLesions(h, true);
    const QImage picture = leavesPicture();
    h.measure(picture, QStringLiteral("leaves.png"));
    objects_window::ObjectsWindow* objects = h.openObjects();
    chooseConnectivity(objects, eight);
    // The unit is set to pixels before the floor text is typed, so "10" is read as pixels.
    ObjectsHarness::part<QComboBox>(objects, "cbofloorunit")->setCurrentText(QStringLiteral("pixels"));
    ObjectsHarness::part<QLineEdit>(objects, "txtfloor")->setText(floor);

    std::vector<SlowObject> expected;
    // An empty floor reads as 0 through toULongLong, which keeps every object.
    for (const SlowObject& object : slowObjects(picture, eight))
        if (object.pixels >= floor.toULongLong())
            expected.push_back(object);
    const objects_window::ObjectsModel& model = objects->model();
    // The lesion columns are present only while a lesion rule is set. The test with lesions off
    // checks that the count falls back.
    QCOMPARE(model.columnCount(), int(objects_window::ObjectsModel::ColumnCountWithLesions));
    QCOMPARE(model.rowCount(), int(expected.size()));
    // The four lesion columns run from LesionPixels to the last column: lesion pixels, lesion
    // area, severity in percent and number of lesions.
    const int first = objects_window::ObjectsModel::LesionPixels;
    QCOMPARE(model.headerData(first, Qt::Horizontal).toString(), QString("Lesion pixels"));
    std::uint64_t pixels = 0, lesionPixels = 0, lesions = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
        const SlowObject& object = expected[std::size_t(row)];
        QStringList shown;
        for (int column = first; column < model.columnCount(); ++column)
            shown << model.index(row, column).data().toString();
        // For the 80-pixel leaf the row reads "1", "0,50", "1,25", "1". Rows are expected in
        // slowObjects' order, the reading order of each object's first pixel.
        QCOMPARE(shown, (QStringList{QString::number(object.lesionPixels), halves(object.lesionPixels),
                                     severityPercent(object.lesionPixels, object.pixels),
                                     QString::number(object.lesions)}));
        // The exact fraction for a screen reader, as the objects file writes it.
        QCOMPARE(model.index(row, objects_window::ObjectsModel::Severity).data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("Severity %1: lesion pixels / pixels")
                     .arg(severityWritten(object.lesionPixels, object.pixels)));
        // Summed over the kept rows only, so the summary's figures leave out objects under the
        // floor.
        pixels += object.pixels;
        lesionPixels += object.lesionPixels;
        lesions += object.lesions;
    }
    // The fixture tells the connectivities apart: the corner-touching pair.
    QCOMPARE(expected.front().lesions, std::uint64_t(eight ? 2 : 3));
    const QString summary = ObjectsHarness::part<QLabel>(objects, "lblsummary")->text();
    // The summary's severity is the ratio of the sums, not the mean of the rows' severities. With
    // no floor this is 71 lesion pixels over 620 pixels.
    QVERIFY2(summary.contains(QStringLiteral("Lesions (NGRDI below 0): %1 px in %2 lesions of the table's objects, "
                                             "severity %3 % (their lesion pixels / their pixels; the status "
                                             "line's is over all dark pixels)")
                                  .arg(lesionPixels)
                                  .arg(lesions)
                                  .arg(severityPercent(lesionPixels, pixels))),
             qPrintable(summary));

    // Screen readers read the new headings and their meaning.
    auto* table = ObjectsHarness::part<QTableView>(objects, "tblobjects");
    // The table's accessible interface must offer table cells, with as many columns as the model
    // and with the severity column read by its heading.
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(table);
    QAccessibleTableInterface* cells = access->tableInterface();
    QVERIFY(cells);
    QCOMPARE(cells->columnCount(), int(objects_window::ObjectsModel::ColumnCountWithLesions));
    QCOMPARE(cells->columnDescription(objects_window::ObjectsModel::Severity), QString("Severity %"));
    QVERIFY(!model.headerData(objects_window::ObjectsModel::Severity, Qt::Horizontal, Qt::AccessibleDescriptionRole)
                 .toString()
                 .isEmpty());
    // Each heading fits its column, and each severity its cell.
    const QFontMetrics metrics(table->horizontalHeader()->font());
    // Every lesion column except the last, the number of lesions, must be wider than its heading
    // drawn in the header's font.
    for (int column = first; column < model.columnCount() - 1; ++column)
        QVERIFY2(table->columnWidth(column)
                     > metrics.horizontalAdvance(model.headerData(column, Qt::Horizontal).toString()),
                 qPrintable(model.headerData(column, Qt::Horizontal).toString()));
    const int severity = objects_window::ObjectsModel::Severity;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString text = model.index(row, severity).data().toString();
        // Each severity text must fit its cell with more than 8 pixels to spare.
        QVERIFY2(table->columnWidth(severity) > table->fontMetrics().horizontalAdvance(text) + 8, qPrintable(text));
    }
    // The numbers on the picture give each leaf's severity in percent, one
    // decimal, as skotula-measure's SVG labels do.
    QStringList labels;
    // The expected label is the row number counted from 1 and the severity in percent with one
    // decimal. The 96-pixel leaf, fourth in reading order, gives "4: 12,5%".
    for (int row = 0; row < model.rowCount(); ++row) {
        const SlowObject& object = expected[std::size_t(row)];
        labels << QStringLiteral("%1: %2%")
                      .arg(row + 1)
                      .arg(QString::number(100.0 * double(object.lesionPixels) / double(object.pixels), 'f', 1)
                               .replace(u'.', u','));
    }
    auto* overlay = h.surface()->findChild<objects_window::ObjectsOverlay*>();
    QVERIFY(overlay);
    const QStringList drawn = overlay->labelTexts();
    QVERIFY(!drawn.isEmpty());
    // Every drawn label must be one of the expected labels, but not every expected label has to be
    // drawn. Only the first row's label is required.
    for (const QString& text : drawn)
        QVERIFY2(labels.contains(text), qPrintable(text + " not in " + labels.join(" | ")));
    QVERIFY2(drawn.contains(labels.front()), qPrintable(drawn.join(" | ")));
    // Screenshots are taken only when the variable gives a file stem. They come after every check,
    // so resizing, scrolling and zooming here change no result.
    if (qEnvironmentVariableIsSet("SKOTULA_LESION_SCREENSHOT")) {
        objects->grab().save(qEnvironmentVariable("SKOTULA_LESION_SCREENSHOT") + ".objects.png");
        objects->resize(1000, 420);
        table->horizontalScrollBar()->setValue(table->horizontalScrollBar()->maximum());
        objects->grab().save(qEnvironmentVariable("SKOTULA_LESION_SCREENSHOT") + ".objects-large.png");
        // Numbers are turned on and the view zoomed in three times, so the main window's picture
        // shows the labels.
        overlay->setNumbersShown(true);
        for (int k = 0; k < 3; ++k)
            h.window->zoomIn();
        h.window->grab().save(qEnvironmentVariable("SKOTULA_LESION_SCREENSHOT") + ".numbers.png");
    }
}

// The columns appear while lesions are on. After lesions are turned off and the picture is
// measured again, the table falls back to ColumnCount and the summary loses its lesion sentence.
void TestObjectsLesions::columnsGoWithLesionsOff()
{
    ObjectsHarness h;
    setLesions(h, true);
    h.measure(leavesPicture(), QStringLiteral("leaves.png"));
    objects_window::ObjectsWindow* objects = h.openObjects();
    QCOMPARE(objects->model().columnCount(), int(objects_window::ObjectsModel::ColumnCountWithLesions));
    setLesions(h, false);
    // Turning the rule off is followed by a new calculation, and the wait lets the window find its
    // objects again.
    h.calculate();
    ObjectsHarness::waitForObjects(objects);
    QCOMPARE(objects->model().columnCount(), int(objects_window::ObjectsModel::ColumnCount));
    QVERIFY(!ObjectsHarness::part<QLabel>(objects, "lblsummary")->text().contains("Lesions"));
}

void TestObjectsLesions::perPictureNumbersAreTheBatchPrograms_data()
{
    // scale is the index in cboscale: 0 for a calibration line, 1 for the file's dpi and 2 for a
    // reference, as the rows' options show. pick is the index in cborefpick, 0 for largest and 1
    // for smallest. referenceArea is typed with a comma; the options give it with a point.
    QTest::addColumn<int>("scale");
    QTest::addColumn<QString>("referenceArea");
    QTest::addColumn<int>("pick");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("lesionPixels");
    QTest::addColumn<int>("darkPixels");
    // Lesion pixels by the picture's boxes: 9 + 9 + 12 in the 20 x 14 leaf,
    // 28 round the hole (the 14 x 14 leaf less its 6 x 6 hole), 12 and 1 in
    // the 8 x 12 and 10 x 8 leaves, none in the 2 x 2 one.
    const int lesions = 30 + 28 + 12 + 1;
    // Dark pixels by leaf: 20 x 14 = 280, 160 round the hole, 8 x 12 = 96, 10 x 8 = 80 and 2 x 2 =
    // 4, 620 in all.
    const int dark = 280 + 160 + 96 + 80 + 4;
    // The calibration line gives 0.5 per pixel with no intercept.
    QTest::newRow("calibration line") << 0 << QString() << 0 << QStringList{"--slope", "0.5", "--intercept", "0"}
                                      << lesions << dark;
    QTest::newRow("the file's dpi") << 1 << QString() << 0 << QStringList{"--scale", "dpi"} << lesions << dark;
    // The largest leaf is the reference and takes its 30 lesion pixels with it.
    QTest::newRow("reference, largest") << 2 << QStringLiteral("100") << 0
                                        << QStringList{"--reference-area", "100", "--reference", "largest"}
                                        << lesions - 30 << dark - 280;
    // The smallest of at least 100 pixels (the 2 x 2, 8 x 12 and 10 x 8 leaves
    // are too small to be a reference): the 14 x 14 leaf round its hole, with
    // its 28 lesion pixels.
    QTest::newRow("reference, smallest") << 2 << QStringLiteral("1,5") << 1
                                         << QStringList{"--reference-area", "1.5", "--reference", "smallest"}
                                         << lesions - 28 << dark - 160;
}

void TestObjectsLesions::perPictureNumbersAreTheBatchPrograms()
{
    QFETCH(int, scale);
    QFETCH(QString, referenceArea);
    QFETCH(int, pick);
    QFETCH(QStringList, options);
    QFETCH(int, lesionPixels);
    QFETCH(int, darkPixels);

    ObjectsHarness h;
    setLesions(h, true);
    QImage picture = leavesPicture();
    picture.setDotsPerMeterX(11811); // 300 dpi
    picture.setDotsPerMeterY(11811);
    // Scale and reference are set before measuring, so the one calculation uses them.
    h.control<QComboBox>("cboscale")->setCurrentIndex(scale);
    if (!referenceArea.isEmpty()) {
        h.control<QLineEdit>("txtrefarea")->setText(referenceArea);
        h.control<QComboBox>("cborefpick")->setCurrentIndex(pick);
    }
    h.measure(picture, QStringLiteral("leaves.png"));
    // Any message shown while measuring fails the row, and its texts are printed.
    QVERIFY2(h.fakes.messages.texts().isEmpty(), qPrintable(h.fakes.messages.texts().join(u'\n')));
    // The reference is left out of the dark pixel count. With the largest leaf as reference that
    // leaves 620 − 280 = 340.
    QCOMPARE(h.text("lblpixs"), QString::number(darkPixels));
    // The results line is tab-separated. From its eleventh field on it must hold exactly five
    // fields, in the order of the batch names below: rule, limit, lesion pixels, lesion area and
    // severity.
    QStringList window = h.window->resultsLine().split(u'\t').mid(10);
    QCOMPARE(window.size(), 5);
    QCOMPARE(window[2], QString::number(lesionPixels));
    // The severity is the exact fraction over the counted dark pixels, for example 71 / 620 under
    // the calibration line.
    QCOMPARE(window[4], severityWritten(std::uint64_t(lesionPixels), std::uint64_t(darkPixels)));
    // Commas become points, because the batch csv writes its numbers with a point.
    for (QString& field : window)
        field.replace(u',', u'.');

    // The run uses the same limit and lesion rule as the window, plus each row's options for its
    // scale, so the two sets of fields must agree one for one.
    const auto run = batch_test::runProgram(QStringList{"--limit", "225", "--format", "csv", "--lesion-rule", "ngrdi",
                                                        "--lesion-limit", "0"}
                                            + options + QStringList{h.picturePath});
    QVERIFY_STATUS(run, 0);
    // The csv ends its lines with CRLF. Dropping empty parts leaves the header and the one
    // picture's line.
    const QStringList lines = run.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    const QStringList names = csvFields(lines[0]);
    const QStringList values = csvFields(lines[1]);
    QCOMPARE(values.size(), names.size());
    QStringList batch;
    // Columns are found by their header name, so their place in the batch csv does not matter. A
    // missing name fails the test with that name.
    for (const char* name : {"lesion_rule", "lesion_limit", "lesion_pixels", "lesion_area_mm2", "severity"}) {
        const qsizetype at = names.indexOf(QString::fromLatin1(name));
        QVERIFY2(at >= 0, name);
        batch << values.value(at);
    }
    QCOMPARE(window, batch);
    // The status line gives them too.
    QVERIFY2(h.window->statusLine()->currentMessage().startsWith(QStringLiteral("Lesions: %1 px, ").arg(lesionPixels)),
             qPrintable(h.window->statusLine()->currentMessage()));
}

// Checks the drawing's colour at two pixels of the 80-pixel leaf before, during and after a floor
// that drops it.
void TestObjectsLesions::droppedLeavesShowWholeAndTheirLesionsComeBack()
{
    ObjectsHarness h;
    setLesions(h, true);
    h.measure(leavesPicture(), QStringLiteral("leaves.png"));
    objects_window::ObjectsWindow* objects = h.openObjects();
    // The alpha byte is masked off, so colours compare as plain 24-bit RGB.
    const auto shown = [&h](int x, int y) { return h.surface()->picture().pixel(x, y) & 0xFFFFFFu; };
    const QRgb yellow = 0xFFFF00u, green = 0x008000u, magenta = 0xFF00FFu;
    // The 80-pixel leaf with a one-pixel lesion at (5, 23), leaf pixel (3, 21).
    QCOMPARE(shown(5, 23), yellow);
    QCOMPARE(shown(3, 21), green);
    ObjectsHarness::part<QComboBox>(objects, "cbofloorunit")->setCurrentText(QStringLiteral("pixels"));
    // Under a 100-pixel floor the 80-pixel leaf is dropped and painted magenta whole, its lesion
    // pixel included.
    ObjectsHarness::part<QLineEdit>(objects, "txtfloor")->setText(QStringLiteral("100"));
    QCOMPARE(shown(5, 23), magenta);
    QCOMPARE(shown(3, 21), magenta);
    // (5, 5) lies in the first leaf's lesion box at x 4 to 6 and y 4 to 6. That leaf's 280 pixels
    // clear the floor.
    QCOMPARE(shown(5, 5), yellow); // a kept leaf's lesion stays
    // An empty floor keeps every object again, so both colours come back.
    ObjectsHarness::part<QLineEdit>(objects, "txtfloor")->clear();
    QCOMPARE(shown(5, 23), yellow);
    QCOMPARE(shown(3, 21), green);
}

void TestObjectsLesions::savedCsvIsTheBatchProgramsWithTheLesionRule_data()
{
    QTest::addColumn<bool>("eight");
    QTest::addColumn<QString>("floor");
    QTest::addColumn<QStringList>("options");
    // The rows are 8-connectivity with no floor and no extra options, and 4-connectivity with a
    // 10-pixel floor, passed to the program in the same way.
    QTest::newRow("8") << true << "" << QStringList{};
    QTest::newRow("4, 10 pixels") << false << "10" << QStringList{"--connectivity", "4", "--min-object-pixels", "10"};
}

void TestObjectsLesions::savedCsvIsTheBatchProgramsWithTheLesionRule()
{
    QFETCH(bool, eight);
    QFETCH(QString, floor);
    QFETCH(QStringList, options);
    ObjectsHarness h;
    setLesions(h, true);
    h.measure(leavesPicture(), QStringLiteral("leaves.png"));
    objects_window::ObjectsWindow* objects = h.openObjects();
    chooseConnectivity(objects, eight);
    ObjectsHarness::part<QComboBox>(objects, "cbofloorunit")->setCurrentText(QStringLiteral("pixels"));
    ObjectsHarness::part<QLineEdit>(objects, "txtfloor")->setText(floor);
    // The window's csv is read back from the path queued for the harness's save dialog.
    const QString saved = h.folder.filePath("window.csv");
    h.fakes.saveDialog.queueChoice(saved);
    QTest::mouseClick(ObjectsHarness::part<QPushButton>(objects, "butsave"), Qt::LeftButton);

    const QString batch = h.folder.filePath("batch.csv");
    // The run must describe the same measurement as the window, because the two files are compared
    // byte for byte.
    const auto run = batch_test::runProgram(QStringList{"--slope", "0.5", "--intercept", "0", "--limit", "225",
                                                        "--objects", batch, "--lesion-rule", "ngrdi",
                                                        "--lesion-limit", "0"}
                                            + options + QStringList{h.picturePath});
    QVERIFY_STATUS(run, 0);
    QFile windowFile(saved), batchFile(batch);
    QVERIFY(windowFile.open(QIODevice::ReadOnly));
    QVERIFY(batchFile.open(QIODevice::ReadOnly));
    const QByteArray fromBatch = batchFile.readAll();
    // The batch file must hold the four lesion columns in this order, so the comparison cannot
    // pass on files without them.
    QVERIFY(fromBatch.contains("lesion_pixels,lesion_area_mm2,severity,lesions"));
    // The file must have more than three lines, so a pair of empty or header-only files cannot
    // pass the comparison.
    QVERIFY(fromBatch.count('\n') > 3);
    QCOMPARE(windowFile.readAll(), fromBatch);
}

QTEST_MAIN(TestObjectsLesions)
#include "test_objects_lesions.moc"
