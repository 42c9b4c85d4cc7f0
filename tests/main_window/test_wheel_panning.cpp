// The wheel over the picture view pans the picture: up and down, sideways
// with Shift or a sideways wheel, by a touchpad's pixels; the scroll bars
// follow and keep to their ranges.

#include "main_window/picture_surface.h"
#include "tests/platform/fakes/gradient_picture.h"
#include "wheel_events.h"
#include "window_harness.h"

#include <QScrollBar>

namespace {

constexpr QPoint kMiddle(200, 150); // inside the view's inner area

} // namespace

class TestWheelPanning : public QObject {
    Q_OBJECT

private slots:
    void wheelPansWithinTheScrollRanges_data();
    void wheelPansWithinTheScrollRanges();
    void wheelLeavesADisabledBarAlone();
    void wheelElsewhereMovesNothing();
};

void TestWheelPanning::wheelPansWithinTheScrollRanges_data()
{
    QTest::addColumn<QList<QPoint>>("angles"); // one turn each
    QTest::addColumn<QPoint>("pixels");        // a touchpad's, with every turn
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("zoomSteps"); // Ctrl+Plus presses first
    QTest::addColumn<QPoint>("start");  // hscroll, vscroll values
    QTest::addColumn<QPoint>("end");

    // The picture is 1000 x 800: maxima 1004 - 437 = 567 and 804 - 325 = 479.
    // A notch moves three small changes (the desktop's three lines).
    const int none = Qt::NoModifier, shift = Qt::ShiftModifier;
    using P = QList<QPoint>;
    QTest::newRow("a notch towards oneself: down") << P{{0, -120}} << QPoint() << none << 0 << QPoint(100, 100)
                                                    << QPoint(100, 130);
    QTest::newRow("a notch away: up") << P{{0, 120}} << QPoint() << none << 0 << QPoint(100, 100)
                                      << QPoint(100, 70);
    QTest::newRow("Shift turns it sideways") << P{{0, -120}} << QPoint() << shift << 0 << QPoint(100, 100)
                                             << QPoint(130, 100);
    QTest::newRow("a sideways wheel") << P{{-120, 0}, {-120, 0}} << QPoint() << none << 0 << QPoint(100, 100)
                                      << QPoint(160, 100);
    QTest::newRow("a fine wheel's eighths add up") << P{{0, -40}, {0, -40}, {0, -40}, {0, -20}} << QPoint()
                                                   << none << 0 << QPoint(100, 100) << QPoint(100, 135);
    QTest::newRow("touchpad pixels, both ways at once")
        << P{{-16, -31}} << QPoint(-7, -13) << none << 0 << QPoint(100, 100) << QPoint(107, 113);
    QTest::newRow("touchpad back towards the start") << P{{40, 20}} << QPoint(5, 3) << none << 0
                                                     << QPoint(100, 100) << QPoint(95, 97);
    QTest::newRow("stops at the far ends") << P(5, QPoint(-120, -120)) << QPoint() << none << 0
                                           << QPoint(500, 420) << QPoint(567, 479);
    QTest::newRow("stops at the start") << P(5, QPoint(120, 120)) << QPoint() << none << 0 << QPoint(20, 40)
                                        << QPoint(0, 0);
    // At twice the size the vertical range is 1604 - 325; where Ctrl+Plus
    // put the thumbs first is the zoom test's business (x stays there).
    QTest::newRow("at 200 %, to its far end") << P(40, QPoint(0, -120)) << QPoint() << none << 1
                                              << QPoint(100, 100) << QPoint(-1, 1279);
}

void TestWheelPanning::wheelPansWithinTheScrollRanges()
{
    QFETCH(QList<QPoint>, angles);
    QFETCH(QPoint, pixels);
    QFETCH(int, modifiers);
    QFETCH(int, zoomSteps);
    QFETCH(QPoint, start);
    QFETCH(QPoint, end);

    WindowHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    h.load(h.write(gradientPicture(1000, 800), "wide.bmp"));
    auto* horizontal = h.control<QScrollBar>("hscroll");
    auto* vertical = h.control<QScrollBar>("vscroll");
    horizontal->setValue(start.x());
    vertical->setValue(start.y());
    for (int i = 0; i < zoomSteps; ++i)
        QTest::keyClick(h.window->focusWidget(), Qt::Key_Plus, Qt::ControlModifier);
    const QPoint zoomed(horizontal->value(), vertical->value());

    QWidget* inside = h.control("picInside");
    for (const QPoint& angle : angles)
        turnWheel(inside, kMiddle, angle, pixels, Qt::KeyboardModifiers(modifiers));

    const QPoint expected = zoomSteps == 0 ? end : QPoint(zoomed.x(), end.y());
    QCOMPARE(QPoint(horizontal->value(), vertical->value()), expected);
    QCOMPARE(h.control("img")->pos(), -expected);
}

void TestWheelPanning::wheelLeavesADisabledBarAlone()
{
    WindowHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    h.load(h.write(gradientPicture(1000, 100), "low.bmp"));
    auto* vertical = h.control<QScrollBar>("vscroll");
    QVERIFY(!vertical->isEnabled());

    turnWheel(h.control("picInside"), {20, 20}, {0, -360});
    QCOMPARE(vertical->value(), 0);
    QCOMPARE(h.control("img")->pos(), QPoint(0, 0));
    // The same turn with Shift goes to the enabled bar.
    turnWheel(h.control("picInside"), {20, 20}, {0, -360}, {}, Qt::ShiftModifier);
    QCOMPARE(h.control<QScrollBar>("hscroll")->value(), 90);
    QCOMPARE(h.control("img")->pos(), QPoint(-90, 0));
}

void TestWheelPanning::wheelElsewhereMovesNothing()
{
    WindowHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    h.load(h.write(gradientPicture(1000, 800), "wide.bmp"));
    for (const char* name : {"Command1", "lblplocha", "gauge"})
        turnWheel(h.control(name), {5, 5}, {0, -120});
    QCOMPARE(h.control<QScrollBar>("vscroll")->value(), 0);
    QCOMPARE(h.control("img")->pos(), QPoint(0, 0));
}

QTEST_MAIN(TestWheelPanning)
#include "test_wheel_panning.moc"
