// Where the Objects and histogram windows open, on a screen of the size
// the test runs on (the offscreen platform's configfile, three sizes
// registered in CMake): on the screen, and never over the main window's
// buttons, results and limit box, moving the main window when both do not
// fit as they stand.

#include "histogram_window/histogram_window.h"
#include "main_window/measuring_choice.h"
#include "objects_harness.h"
#include "window_placement/window_placement.h"

#include <QAction>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QTableView>

class TestWindowPlacement : public QObject {
    Q_OBJECT

private slots:
    void objectsAndHistogramLeaveTheControlsFree();
    void windowsOpenWhereAndAsTheyWereLeft();
    void stripBelowOnlyAtTheWantedHeight_data();
    void stripBelowOnlyAtTheWantedHeight();
};

namespace {

QRect controlsOnScreen(main_window::MainWindow& window)
{
    return window.controlsArea().translated(window.mapToGlobal(QPoint(0, 0)));
}

} // namespace

void TestWindowPlacement::objectsAndHistogramLeaveTheControlsFree()
{
    const QString wanted = qEnvironmentVariable("SKOTULA_SCREEN");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()), wanted);

    ObjectsHarness harness;
    harness.measure(shapesPicture());
    main_window::MainWindow& main = *harness.window;
    const QRect designed = main.frameGeometry();
    objects_window::ObjectsWindow* objects = harness.openObjects();
    QVERIFY(objects);
    QVERIFY(QTest::qWaitForWindowExposed(objects));

    const QRect mainFrame = main.frameGeometry();
    const QRect objectsFrame = objects->frameGeometry();
    QVERIFY2(screen.contains(mainFrame), qPrintable(wanted));
    QVERIFY2(screen.contains(objectsFrame), qPrintable(wanted));
    // Beside, below or above: over no part of the main window at all. A
    // screen too small for both (800 x 600) lets it cover the picture view,
    // never the controls.
    const bool roomForBoth = screen.width() >= 1024;
    if (roomForBoth)
        QVERIFY2(!objectsFrame.intersects(mainFrame), qPrintable(wanted));
    QVERIFY(!objectsFrame.intersects(controlsOnScreen(main)));
    // Still a usable table: never below the size its controls need.
    QVERIFY(objects->width() >= objects->minimumSizeHint().width());
    QVERIFY(objects->height() >= objects->minimumSizeHint().height());
    // (On 800 x 600 it goes below the main window at its smallest height.)
    if (roomForBoth)
        QTRY_VERIFY(ObjectsHarness::part<QTableView>(objects, "tblobjects")->height() > 60);
    // Rows to read and its summary whole, never a strip below the centred
    // main window (on 1366 x 768 it once got 170 px: one row, the summary
    // cut off): on every screen with room beside the main window moved to
    // its left edge.
    if (screen.width() >= 1366) {
        auto* table = ObjectsHarness::part<QTableView>(objects, "tblobjects");
        QVERIFY2(table->viewport()->height() >= 8 * table->verticalHeader()->defaultSectionSize(),
                 qPrintable(QStringLiteral("%1: the table shows %2 px of rows")
                                .arg(wanted)
                                .arg(table->viewport()->height())));
        auto* summary = ObjectsHarness::part<QLabel>(objects, "lblsummary");
        QTRY_VERIFY2(summary->height() >= summary->heightForWidth(summary->width()),
                     qPrintable(QStringLiteral("%1: summary %2 px high, its text needs %3")
                                    .arg(wanted)
                                    .arg(summary->height())
                                    .arg(summary->heightForWidth(summary->width()))));
    }
    // Where both fit as they stand, the main window stays where it was.
    if (screen.width() >= 1920)
        QCOMPARE(mainFrame, designed);

    // The histogram, beside the main window too, over none of its controls.
    main.findChild<QAction*>(QStringLiteral("actHistogram"))->trigger();
    histogram_window::HistogramWindow* histogram = main.measuringChoice()->histogramWindow();
    QVERIFY(histogram);
    QVERIFY(QTest::qWaitForWindowExposed(histogram));
    QVERIFY2(screen.contains(histogram->frameGeometry()), qPrintable(wanted));
    if (roomForBoth)
        QVERIFY2(!histogram->frameGeometry().intersects(main.frameGeometry()), qPrintable(wanted));
    QVERIFY(!histogram->frameGeometry().intersects(controlsOnScreen(main)));
    QVERIFY(screen.contains(main.frameGeometry()));

    // The Lesions dialog likewise: the preview it updates stays in sight,
    // and its words wrap instead of being cut off.
    histogram->close();
    main.findChild<QAction*>(QStringLiteral("actLesions"))->trigger();
    QDialog* lesions = main.findChild<QDialog*>(QStringLiteral("lesionDialog"));
    QVERIFY(lesions);
    QVERIFY(QTest::qWaitForWindowExposed(lesions));
    QVERIFY2(screen.contains(lesions->frameGeometry()), qPrintable(wanted));
    const QRect view = main.findChild<QWidget*>(QStringLiteral("pic"))->geometry().translated(main.mapToGlobal(QPoint(0, 0)));
    if (roomForBoth)
        QVERIFY2(!lesions->frameGeometry().intersects(view), qPrintable(wanted));
    QVERIFY(!lesions->frameGeometry().intersects(controlsOnScreen(main)));
    auto* intro = lesions->findChild<QLabel*>(QStringLiteral("lblLesionIntro"));
    QVERIFY(intro->wordWrap());
    QVERIFY(intro->height() >= intro->heightForWidth(intro->width()));
    if (qEnvironmentVariableIsSet("SKOTULA_PLACEMENT_SCREENSHOTS")) {
        main.grab().save(qEnvironmentVariable("SKOTULA_PLACEMENT_SCREENSHOTS") + "/main_" + wanted + ".png");
        lesions->grab().save(qEnvironmentVariable("SKOTULA_PLACEMENT_SCREENSHOTS") + "/lesions_" + wanted + ".png");
    }
    lesions->reject();

    // The Classes dialog likewise, not centred over the main window. It
    // holds a picture of its own and is wider than the others: beside the
    // main window from 1366 x 768 on, over its picture but not its
    // controls on 1024 x 768, and only on the screen on 800 x 600.
    main.findChild<QAction*>(QStringLiteral("actClasses"))->trigger();
    QDialog* classes = main.findChild<QDialog*>(QStringLiteral("classesDialog"));
    QVERIFY(classes);
    QVERIFY(QTest::qWaitForWindowExposed(classes));
    QVERIFY2(screen.contains(classes->frameGeometry()), qPrintable(wanted));
    QVERIFY(screen.contains(main.frameGeometry()));
    if (screen.width() >= 1366)
        QVERIFY2(!classes->frameGeometry().intersects(main.frameGeometry()), qPrintable(wanted));
    if (roomForBoth)
        QVERIFY(!classes->frameGeometry().intersects(controlsOnScreen(main)));
    QVERIFY(classes->width() >= classes->minimumSizeHint().width());
    classes->close();
}

// The main window where it was left and the Objects window at the size it
// was left at, both moved or narrowed onto a screen smaller than the one
// they were left on; what the user leaves is kept for the next session.
void TestWindowPlacement::windowsOpenWhereAndAsTheyWereLeft()
{
    const QString wanted = qEnvironmentVariable("SKOTULA_SCREEN");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ObjectsHarness harness;
    platform_fakes::MemorySettings& settings = harness.fakes.settings;

    // A place on this screen is kept as it was.
    settings.values = {{"window/left", "5"}, {"window/top", "7"}};
    auto onScreen = std::make_unique<main_window::MainWindow>(harness.fakes.services());
    QCOMPARE(onScreen->pos(), QPoint(5, 7));
    const QPoint centred = harness.window->pos();
    // A place that is no place: centred, as the window is drawn.
    settings.values = {{"window/left", "left"}, {"window/top", "7"}};
    onScreen = std::make_unique<main_window::MainWindow>(harness.fakes.services());
    QCOMPARE(onScreen->pos(), centred);
    onScreen.reset();

    // Left on a larger screen, far right and above: moved onto this one, as
    // near as it fits; the Objects window as large as it was where there is
    // room, else as large as the room beside allows.
    settings.values = {{"window/left", "3000"}, {"window/top", "-2000"}, {"objects/width", "1000"},
                       {"objects/height", "520"}};
    harness.window = std::make_unique<main_window::MainWindow>(harness.fakes.services());
    harness.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(harness.window.get()));
    main_window::MainWindow& main = *harness.window;
    QVERIFY2(screen.contains(main.frameGeometry()), qPrintable(wanted));
    QCOMPARE(main.frameGeometry().right(), screen.right());
    QCOMPARE(main.frameGeometry().top(), screen.top());
    harness.measure(shapesPicture());
    objects_window::ObjectsWindow* objects = harness.openObjects();
    QVERIFY(objects);
    QVERIFY(QTest::qWaitForWindowExposed(objects));
    QVERIFY2(screen.contains(objects->frameGeometry()), qPrintable(wanted));
    QVERIFY(!objects->frameGeometry().intersects(controlsOnScreen(main)));
    if (screen.width() >= 1920)
        QCOMPARE(objects->size(), QSize(1000, 520));
    else
        QVERIFY2(objects->width() < 1000 || objects->height() < 520, qPrintable(wanted)); // beside or below

    // What the user leaves: the Objects window's size on closing it, the
    // main window's place on closing that.
    objects->resize(objects->minimumSizeHint().expandedTo(QSize(610, 330)));
    const QSize chosen = objects->size();
    objects->close();
    QCOMPARE(settings.value("objects/width"), std::optional<QString>(QString::number(chosen.width())));
    QCOMPARE(settings.value("objects/height"), std::optional<QString>(QString::number(chosen.height())));
    main.move(screen.topLeft() + QPoint(20, 30));
    main.close();
    QCOMPARE(settings.value("window/left"), std::optional<QString>(QString::number(main.pos().x())));
    QCOMPARE(settings.value("window/top"), std::optional<QString>(QString::number(main.pos().y())));
}

// The placement itself, on screens and main windows as they were seen under
// X (frames included): a window goes below or above the main window as it
// stands only where it gets its wanted height there; a lower strip loses
// to room beside the main window moved to the screen's left edge, and is
// taken only where there is no such room.
void TestWindowPlacement::stripBelowOnlyAtTheWantedHeight_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QPoint>("mainMovedTo"); // (-1, -1): not moved

    const QRect laptop(0, 0, 1366, 768);
    // Centred on 1366 x 768: 383 px beside, 171 below.
    QTest::newRow("1366x768: beside the main window moved left, not 171 px below")
        << laptop << QRect(390, 177, 585, 412) << QRect(593, 177, 773, 460) << QPoint(0, 177);
    QTest::newRow("1366x1200: below at the wanted height, nothing moved")
        << QRect(0, 0, 1366, 1200) << QRect(390, 100, 585, 412) << QRect(390, 520, 860, 460) << QPoint(-1, -1);
    QTest::newRow("1024x768: no room beside even moved, so the strip below")
        << QRect(0, 0, 1024, 768) << QRect(219, 177, 585, 412) << QRect(164, 597, 860, 171) << QPoint(-1, -1);
    QTest::newRow("1920x1080: beside as it stands, narrowed")
        << QRect(0, 0, 1920, 1080) << QRect(667, 334, 585, 412) << QRect(1260, 334, 660, 460) << QPoint(-1, -1);
}

void TestWindowPlacement::stripBelowOnlyAtTheWantedHeight()
{
    QFETCH(QRect, screen);
    QFETCH(QRect, main);
    QFETCH(QRect, window);
    QFETCH(QPoint, mainMovedTo);
    // The Objects window as made (860 x 460) and its smallest size under X.
    const QRect controls(main.left() + 460, main.top(), 125, main.height());
    const window_placement::Placement place =
        window_placement::besideMainWindow(screen, main, controls, QSize(860, 460), QSize(626, 150));
    QCOMPARE(place.window, window);
    QCOMPARE(place.mainMovedTo.value_or(QPoint(-1, -1)), mainMovedTo);
    QVERIFY(screen.contains(place.window));
}

QTEST_MAIN(TestWindowPlacement)
#include "test_window_placement.moc"
