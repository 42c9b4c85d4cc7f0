// Zooming the picture view through the real window: fit and back to the
// designed view, the point under the pointer staying there, averaged colours
// when reduced, measurement untouched by the zoom, and keys that work from
// every control without typing.

#include "main_window/picture_surface.h"
#include "tests/platform/fakes/gradient_picture.h"
#include "wheel_events.h"
#include "window_harness.h"

#include <QAccessible>
#include <QLineEdit>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QStatusBar>

#include <cmath>

namespace {

constexpr int kViewInnerWidth = 437, kViewInnerHeight = 325;
constexpr int kFrame = 2; // img's

QImage viewShown(const WindowHarness& h)
{
    return h.control("picInside")->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QString accessibleDescription(QWidget* widget)
{
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Description);
}

// White, with `share` of the pixels (spread at random) a dark grey that a
// limit of 100 marks.
QImage speckled(int width, int height, double share)
{
    QImage picture(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, random.bounded(1.0) < share ? qRgb(40, 40, 40) : qRgb(255, 255, 255));
    return picture;
}

// Component `shift` (16 red, 8 green, 0 blue) of the mean of the block.
double blockMean(const QImage& picture, int left, int top, int side, int shift)
{
    double sum = 0;
    for (int y = top; y < top + side; ++y)
        for (int x = left; x < left + side; ++x)
            sum += (picture.pixel(x, y) >> shift) & 0xFF;
    return sum / (side * side);
}

void pressZoomKey(WindowHarness& h, Qt::Key key, Qt::KeyboardModifiers extra = Qt::NoModifier)
{
    QTest::keyClick(h.window->focusWidget(), key, Qt::ControlModifier | extra);
}

} // namespace

class TestPictureZoom : public QObject {
    Q_OBJECT

private slots:
    void fitShowsTheWholePictureAndCtrl1TheDesignedView_data();
    void fitShowsTheWholePictureAndCtrl1TheDesignedView();
    void wheelZoomKeepsThePointUnderThePointer_data();
    void wheelZoomKeepsThePointUnderThePointer();
    void reducedViewAveragesAndMeasuringIgnoresTheZoom();
    void enlargedViewShowsSharpSquares();
    void zoomKeysWorkFromEveryControlAndTypeNothing_data();
    void zoomKeysWorkFromEveryControlAndTypeNothing();
    void newPicturesOpenAtTheZoomLastChosen();
    void rememberedZoomThatMakesNoSenseGivesTheDesignedView_data();
    void rememberedZoomThatMakesNoSenseGivesTheDesignedView();
};

void TestPictureZoom::fitShowsTheWholePictureAndCtrl1TheDesignedView_data()
{
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<double>("fit");
    QTest::addColumn<QString>("zoomText");

    // The room is the view's inside less img's frame: 433 x 321.
    QTest::newRow("wide") << QSize(1800, 500) << 433.0 / 1800 << "24,1 %";
    QTest::newRow("tall") << QSize(500, 1500) << 321.0 / 1500 << "21,4 %";
    QTest::newRow("smaller than the view: stays at its size") << QSize(300, 200) << 1.0 << "100 %";
}

void TestPictureZoom::fitShowsTheWholePictureAndCtrl1TheDesignedView()
{
    QFETCH(QSize, pictureSize);
    QFETCH(double, fit);
    QFETCH(QString, zoomText);

    WindowHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    // White with a red top-left and a blue bottom-right pixel block.
    QImage picture(pictureSize, QImage::Format_RGB32);
    picture.fill(Qt::white);
    const int corner = std::max(pictureSize.width(), pictureSize.height()) / 50;
    for (int y = 0; y < corner; ++y)
        for (int x = 0; x < corner; ++x) {
            picture.setPixel(x, y, qRgb(255, 0, 0));
            picture.setPixel(pictureSize.width() - 1 - x, pictureSize.height() - 1 - y, qRgb(0, 0, 255));
        }
    const QString path = h.write(picture, "picture.bmp");
    h.load(path);
    auto* surface = h.control<main_window::PictureSurface>("img");
    auto* horizontal = h.control<QScrollBar>("hscroll");
    auto* vertical = h.control<QScrollBar>("vscroll");
    const QList<int> designed{horizontal->isEnabled(), horizontal->maximum(), vertical->isEnabled(),
                              vertical->maximum()};
    horizontal->setValue(horizontal->maximum() / 2);
    vertical->setValue(vertical->maximum() / 2);

    pressZoomKey(h, Qt::Key_0);
    QCOMPARE(h.window->zoom(), fit);
    // The whole picture inside the view, from its top-left corner.
    const QSize shownSize(int(std::ceil(pictureSize.width() * fit - 1e-9)),
                          int(std::ceil(pictureSize.height() * fit - 1e-9)));
    QCOMPARE(surface->geometry(), QRect(QPoint(0, 0), shownSize + QSize(2 * kFrame, 2 * kFrame)));
    QVERIFY(surface->width() <= kViewInnerWidth && surface->height() <= kViewInnerHeight);
    QVERIFY(!horizontal->isEnabled());
    QVERIFY(!vertical->isEnabled());
    const QImage shown = viewShown(h);
    QCOMPARE(QColor(shown.pixel(kFrame, kFrame)), QColor(Qt::red));
    QCOMPARE(QColor(shown.pixel(kFrame + shownSize.width() - 1, kFrame + shownSize.height() - 1)),
             QColor(Qt::blue));
    const QString suffix = fit == 1.0 ? QString() : " (" + zoomText + ")";
    QCOMPARE(h.window->windowTitle(), "Skotula - " + path + suffix);
    QCOMPARE(accessibleDescription(h.control("pic")), "Zoom " + zoomText);

    // Back to the designed view: sizes, ranges and the caption.
    pressZoomKey(h, Qt::Key_1);
    QCOMPARE(h.window->zoom(), 1.0);
    QCOMPARE(surface->size(), pictureSize + QSize(4, 4));
    QCOMPARE((QList<int>{horizontal->isEnabled(), horizontal->maximum(), vertical->isEnabled(),
                         vertical->maximum()}),
             designed);
    QCOMPARE(surface->pos(), QPoint(-horizontal->value(), -vertical->value()));
    QCOMPARE(h.window->windowTitle(), "Skotula - " + path);
    QCOMPARE(accessibleDescription(h.control("pic")), QString("Zoom 100 %"));

    // A new picture comes at the zoom last chosen: its own size after Ctrl+1
    // (the rest in newPicturesOpenAtTheZoomLastChosen).
    const QString second = h.write(gradientPicture(700, 600), "second.bmp");
    h.load(second);
    QCOMPARE(h.window->zoom(), 1.0);
    QCOMPARE(surface->geometry(), QRect(0, 0, 704, 604));
    QCOMPARE(horizontal->maximum(), 704 - kViewInnerWidth);
    QCOMPARE(vertical->maximum(), 604 - kViewInnerHeight);
    QCOMPARE(h.window->windowTitle(), "Skotula - " + second);
    QCOMPARE(accessibleDescription(h.control("pic")), QString("Zoom 100 %"));
}

void TestPictureZoom::wheelZoomKeepsThePointUnderThePointer_data()
{
    QTest::addColumn<bool>("startAtFit");
    QTest::addColumn<QPoint>("start");   // thumb values, at 100 % unless at fit; -1: the maximum
    QTest::addColumn<QPoint>("pointer"); // in the view's inner area
    QTest::addColumn<int>("notches");    // one event each: + in, - out

    // The picture is 1600 x 1200, so at 100 % the ranges are 1167 and 879;
    // fit is 321 / 1200, three steps out (2/3, 1/2, fit) and six in to 800 %.
    QTest::newRow("middle, in to 800 %") << false << QPoint(300, 200) << QPoint(218, 162) << 3;
    QTest::newRow("middle, out to fit") << false << QPoint(300, 200) << QPoint(218, 162) << -3;
    QTest::newRow("view's top-left, in") << false << QPoint(500, 400) << QPoint(1, 1) << 3;
    QTest::newRow("picture's top-left corner, out") << false << QPoint(0, 0) << QPoint(2, 2) << -3;
    QTest::newRow("picture's far corner at the view's, in") << false << QPoint(-1, -1) << QPoint(434, 322) << 3;
    QTest::newRow("near the far corner, out: held by the ranges") << false << QPoint(-1, -1) << QPoint(400, 300)
                                                                  << -3;
    QTest::newRow("near the far right edge, in") << false << QPoint(-1, 100) << QPoint(430, 40) << 2;
    QTest::newRow("from fit, in over the view's frame at its far corner")
        << true << QPoint(0, 0) << QPoint(433, 325) << 6;
    QTest::newRow("from fit, in left of the middle") << true << QPoint(0, 0) << QPoint(100, 150) << 6;
    QTest::newRow("from fit, in right of the picture") << true << QPoint(0, 0) << QPoint(435, 200) << 4;
}

void TestPictureZoom::wheelZoomKeepsThePointUnderThePointer()
{
    QFETCH(bool, startAtFit);
    QFETCH(QPoint, start);
    QFETCH(QPoint, pointer);
    QFETCH(int, notches);

    WindowHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    h.load(h.write(gradientPicture(1600, 1200), "big.bmp"));
    auto* surface = h.control<main_window::PictureSurface>("img");
    auto* horizontal = h.control<QScrollBar>("hscroll");
    auto* vertical = h.control<QScrollBar>("vscroll");
    if (startAtFit)
        pressZoomKey(h, Qt::Key_0);
    horizontal->setValue(start.x() < 0 ? horizontal->maximum() : start.x());
    vertical->setValue(start.y() < 0 ? vertical->maximum() : start.y());

    QWidget* inside = h.control("picInside");
    for (int i = 0; i < std::abs(notches); ++i) {
        const double before = h.window->zoom();
        // The picture's point under the pointer, in picture pixels.
        const QPointF spot = (QPointF(pointer) - QPointF(surface->pos()) - QPointF(kFrame, kFrame)) / before;
        turnWheel(inside, pointer, {0, notches > 0 ? 120 : -120}, {}, Qt::ControlModifier);
        const double after = h.window->zoom();
        QVERIFY2(notches > 0 ? after > before : after < before, qPrintable(QString("step %1").arg(i)));

        // Where the spot would have to be panned to stay put; the bars allow
        // that or stop at the end of their range, never anywhere else.
        const QPointF wanted = spot * after + QPointF(kFrame, kFrame) - QPointF(pointer);
        for (const auto& [bar, offset] : {std::pair{horizontal, wanted.x()}, std::pair{vertical, wanted.y()}}) {
            const int maximum = bar->isEnabled() ? bar->maximum() : 0;
            if (offset >= -0.5 && offset <= maximum + 0.5)
                QVERIFY2(std::abs(bar->value() - offset) <= 0.5,
                         qPrintable(QString("step %1 to %2: %3 instead of %4")
                                        .arg(i)
                                        .arg(after)
                                        .arg(bar->value())
                                        .arg(offset)));
            else
                QCOMPARE(bar->value(), offset < 0 ? 0 : maximum);
        }
        QCOMPARE(surface->pos(), QPoint(-horizontal->value(), -vertical->value()));
        QCOMPARE(surface->size(), QSize(int(std::ceil(1600 * after - 1e-9)), int(std::ceil(1200 * after - 1e-9)))
                                      + QSize(4, 4));
    }
}

void TestPictureZoom::reducedViewAveragesAndMeasuringIgnoresTheZoom()
{
    // Large enough that 25 % is above fit; at 25 % the view shows its
    // top-left 433 x 321 of 480 x 360.
    const QImage picture = speckled(1920, 1440, 0.3);
    constexpr int kShownWidth = kViewInnerWidth - 2 * kFrame, kShownHeight = kViewInnerHeight - 2 * kFrame;

    WindowHarness atFull;
    const QString path = atFull.write(picture, "speckled.bmp");
    atFull.load(path);
    atFull.control<QLineEdit>("txtmez")->setText("100");
    atFull.calculate();

    WindowHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    h.load(path);
    h.control<QLineEdit>("txtmez")->setText("100");
    for (int i = 0; i < 3; ++i) // 2/3, 1/2, 1/4
        pressZoomKey(h, Qt::Key_Minus);
    QCOMPARE(h.window->zoom(), 0.25);
    QCOMPARE(h.window->windowTitle(), "Skotula - " + path + " (25 %)");
    h.control<QScrollBar>("hscroll")->setValue(0);
    h.control<QScrollBar>("vscroll")->setValue(0);

    auto* surface = h.control<main_window::PictureSurface>("img");
    // Each view pixel the mean of the 4 x 4 picture pixels it covers, before
    // and after the marking; over the whole view, the share of marking.
    struct Phase {
        const char* name;
        double red, green; // the whole view's mean
    } const phases[] = {{"grey speckles", 0.3 * 40 + 0.7 * 255, 0.3 * 40 + 0.7 * 255},
                        {"marked green", 0.7 * 255, 0.3 * 128 + 0.7 * 255}};
    for (const Phase& phase : phases) {
        if (&phase == &phases[1])
            h.calculate(); // at 25 %
        const QImage shown = viewShown(h);
        const QImage& held = surface->picture();
        double red = 0, green = 0;
        for (int y = 0; y < kShownHeight; ++y)
            for (int x = 0; x < kShownWidth; ++x) {
                const QRgb pixel = shown.pixel(kFrame + x, kFrame + y);
                QVERIFY2(std::abs(qRed(pixel) - blockMean(held, 4 * x, 4 * y, 4, 16)) <= 0.51
                             && std::abs(qGreen(pixel) - blockMean(held, 4 * x, 4 * y, 4, 8)) <= 0.51,
                         qPrintable(QString("%1 at %2, %3").arg(phase.name).arg(x).arg(y)));
                red += qRed(pixel);
                green += qGreen(pixel);
            }
        // Within a unit and the speckles' chance.
        const double count = kShownWidth * kShownHeight;
        QVERIFY2(std::abs(red / count - phase.red) < 2 && std::abs(green / count - phase.green) < 2,
                 qPrintable(QString("%1: %2, %3").arg(phase.name).arg(red / count).arg(green / count)));
    }

    const QStringList results{h.text("lblplocha"), h.text("lblflek"), h.text("lblpixs")};
    QCOMPARE(results, (QStringList{atFull.text("lblplocha"), atFull.text("lblflek"), atFull.text("lblpixs")}));
    // The progress bar counts picture columns, not view pixels.
    for (auto* gauge : {h.control<QProgressBar>("gauge"), atFull.control<QProgressBar>("gauge")})
        QCOMPARE((QList<int>{gauge->maximum(), gauge->value()}), (QList<int>{1920, 1919}));
    QCOMPARE(surface->picture(), atFull.control<main_window::PictureSurface>("img")->picture());

    // Back at 100 %: the designed caption, and the same counts again.
    pressZoomKey(h, Qt::Key_1);
    QCOMPARE(h.window->windowTitle(), "Skotula - " + path);
    h.calculate();
    QCOMPARE((QStringList{h.text("lblplocha"), h.text("lblflek"), h.text("lblpixs")}), results);
}

void TestPictureZoom::enlargedViewShowsSharpSquares()
{
    WindowHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    const QImage picture = gradientPicture(120, 90);
    h.load(h.write(picture, "small.bmp"));
    for (int scale : {2, 4, 8}) {
        pressZoomKey(h, Qt::Key_Plus);
        QCOMPARE(h.window->zoom(), double(scale));
        const QPoint pos = h.control("img")->pos();
        const QImage shown = viewShown(h);
        for (int y = 0; y < kViewInnerHeight; y += 3)
            for (int x = 0; x < kViewInnerWidth; x += 3) {
                const QPoint on = QPoint(x, y) - pos - QPoint(kFrame, kFrame);
                if (on.x() < 0 || on.y() < 0 || on.x() >= 120 * scale || on.y() >= 90 * scale)
                    continue;
                QVERIFY2(shown.pixel(x, y) == picture.pixel(on.x() / scale, on.y() / scale),
                         qPrintable(QString("%1x at %2, %3").arg(scale).arg(x).arg(y)));
            }
    }
}

void TestPictureZoom::zoomKeysWorkFromEveryControlAndTypeNothing_data()
{
    QTest::addColumn<QString>("focused");
    for (const char* name : {"pic", "img", "Command1", "hscroll", "txtmez", "txtsmer"})
        QTest::newRow(name) << QString(name);
}

void TestPictureZoom::zoomKeysWorkFromEveryControlAndTypeNothing()
{
    QFETCH(QString, focused);

    WindowHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
    h.load(h.write(gradientPicture(1000, 800), "picture.bmp"));
    QWidget* control = h.control(focused.toLatin1().constData());
    control->setFocus();
    QCOMPARE(h.window->focusWidget(), control);
    const QString limit = h.control<QLineEdit>("txtmez")->text();
    const QString slope = h.control<QLineEdit>("txtsmer")->text();

    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers extra;
        double zoom;
    } const presses[] = {
        {Qt::Key_Minus, Qt::NoModifier, 2.0 / 3},   {Qt::Key_Equal, Qt::NoModifier, 1.0},
        {Qt::Key_Plus, Qt::ShiftModifier, 2.0},     {Qt::Key_0, Qt::NoModifier, 321.0 / 800},
        {Qt::Key_Plus, Qt::KeypadModifier, 0.5},    {Qt::Key_Minus, Qt::KeypadModifier, 321.0 / 800},
        {Qt::Key_1, Qt::NoModifier, 1.0},           {Qt::Key_0, Qt::KeypadModifier, 321.0 / 800},
        {Qt::Key_1, Qt::KeypadModifier, 1.0},
    };
    for (const Press& press : presses) {
        // Sent to whatever has the focus now (a bar that was disabled by
        // fitting hands it on).
        pressZoomKey(h, press.key, press.extra);
        QCOMPARE(h.window->zoom(), press.zoom);
    }
    QCOMPARE(h.control<QLineEdit>("txtmez")->text(), limit);
    QCOMPARE(h.control<QLineEdit>("txtsmer")->text(), slope);
    QVERIFY(!h.window->isCalibrationChanged());
}

// The zoom the user last chose is the one every new picture opens at, in
// this session and (through the settings) the next; reloading the same
// picture keeps the view it had.
void TestPictureZoom::newPicturesOpenAtTheZoomLastChosen()
{
    const QString large = "Shown at 100 %: Ctrl+0 shows the whole picture, Ctrl+1 its pixels again.";
    WindowHarness h;
    auto* horizontal = h.control<QScrollBar>("hscroll");
    auto* vertical = h.control<QScrollBar>("vscroll");
    const QString first = h.write(gradientPicture(1200, 900), "first.bmp");
    const QString second = h.write(gradientPicture(874, 1300), "second.bmp");
    h.load(first);
    QCOMPARE(h.window->zoom(), 1.0);
    QCOMPARE(h.window->statusLine()->currentMessage(), large);
    QCOMPARE(h.fakes.settings.value("window/zoom"), std::nullopt);

    // Whole picture: the next picture comes whole too, at its own fit.
    pressZoomKey(h, Qt::Key_0);
    QCOMPARE(h.fakes.settings.value("window/zoom"), std::optional<QString>("whole"));
    h.load(second);
    const double secondFit = std::min((kViewInnerWidth - 2.0 * kFrame) / 874, (kViewInnerHeight - 2.0 * kFrame) / 1300);
    QCOMPARE(h.window->zoom(), secondFit);
    QVERIFY(!horizontal->isEnabled() && !vertical->isEnabled());
    QVERIFY(h.window->statusLine()->currentMessage().isEmpty());
    QCOMPARE(h.window->windowTitle(), "Skotula - " + second + " (" + QString::number(secondFit * 100, 'g', 3).replace('.', ',') + " %)");

    // Two steps in from there (a quarter, a half): the next picture at that
    // step, from its top-left.
    pressZoomKey(h, Qt::Key_Plus);
    pressZoomKey(h, Qt::Key_Plus);
    QCOMPARE(h.window->zoom(), 0.5);
    QCOMPARE(h.fakes.settings.value("window/zoom"), std::optional<QString>("0.5"));
    h.load(first);
    QCOMPARE(h.window->zoom(), 0.5);
    QCOMPARE(QPoint(horizontal->value(), vertical->value()), QPoint(0, 0));
    QCOMPARE(h.window->windowTitle(), "Skotula - " + first + " (50 %)");

    // The next session opens pictures alike, and a picture too small for the
    // step opens at the largest zoom that shows it whole.
    WindowHarness next;
    next.fakes.settings.values = h.fakes.settings.values;
    next.load(next.write(gradientPicture(1200, 900), "first.bmp"));
    QCOMPARE(next.window->zoom(), 0.5);
    next.load(next.write(gradientPicture(300, 200), "small.bmp"));
    QCOMPARE(next.window->zoom(), 1.0);
    next.fakes.settings.values["window/zoom"] = "whole";
    next.load(next.write(gradientPicture(2000, 300), "wide.bmp"));
    QCOMPARE(next.window->zoom(), (kViewInnerWidth - 2.0 * kFrame) / 2000);

    // Stepping down as far as the whole picture is Whole picture.
    pressZoomKey(h, Qt::Key_Minus);
    QCOMPARE(h.window->zoom(), std::min((kViewInnerWidth - 2.0 * kFrame) / 1200, (kViewInnerHeight - 2.0 * kFrame) / 900));
    QCOMPARE(h.fakes.settings.value("window/zoom"), std::optional<QString>("whole"));

    // Ctrl+1 brings back the designed way, with its hint.
    pressZoomKey(h, Qt::Key_1);
    QCOMPARE(h.fakes.settings.value("window/zoom"), std::optional<QString>("1"));
    h.load(second);
    QCOMPARE(h.window->zoom(), 1.0);
    QCOMPARE(h.window->statusLine()->currentMessage(), large);
}

void TestPictureZoom::rememberedZoomThatMakesNoSenseGivesTheDesignedView_data()
{
    QTest::addColumn<QString>("kept");
    for (const char* kept : {"", "abc", "nan", "inf", "-0.5", "0", "1e308", "0.001", "9", "0,5", "whole picture"})
        QTest::newRow(kept) << QString::fromLatin1(kept);
}

void TestPictureZoom::rememberedZoomThatMakesNoSenseGivesTheDesignedView()
{
    QFETCH(QString, kept);
    WindowHarness h;
    h.fakes.settings.values["window/zoom"] = kept;
    h.load(h.write(gradientPicture(1200, 900), "leaf.bmp"));
    QCOMPARE(h.window->zoom(), 1.0);
    QCOMPARE(h.window->statusLine()->currentMessage(),
             QString("Shown at 100 %: Ctrl+0 shows the whole picture, Ctrl+1 its pixels again."));
    // Left as it was until the user chooses.
    QCOMPARE(h.fakes.settings.value("window/zoom"), std::optional<QString>(kept));
}

QTEST_MAIN(TestPictureZoom)
#include "test_picture_zoom.moc"
