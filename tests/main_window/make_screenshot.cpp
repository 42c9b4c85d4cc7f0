// Not a test: draws a leaf scan, loads and measures it in the real window on
// scripted services and saves the window as a PNG (the README's screenshot).
// Usage: make_screenshot OUTPUT.png [marked|objects|histogram]
//   marked:    after the calculation, a lower limit typed: the preview's
//              status on the marked picture;
//   objects:   the screen with the main and the Objects window (run it on a
//              screen of the size wanted, e.g. the offscreen platform's
//              configfile);
//   histogram: the histogram window's plot;
//   histogram-marked: the screen with the histogram after Calculate (no
//              suggestion, and why);
//   lesions:   the screen with the Lesions dialog beside the window;
//   reference: the scale panel (Ctrl+Alt+Shift+G) with a reference object on
//              a scan with dust, then the picture with the reference outlined
//              (OUTPUT and OUTPUT with "-outlined" before ".png");
//   histogram-lesions: the screen with the histogram of the lesion rule
//              within the leaves;
//   large:     a 3600 x 2400 scan just loaded, the status line's hint.
//   features:  the screen with "What this window can do" beside the window,
//              and the picture's menu (OUTPUT with "-menu" before ".png");
//   remembered: a 3600 x 2400 scan loaded when Whole picture was the zoom
//              last chosen;
//   floor-reference: the screen with the Objects window, a floor in mm2
//              typed under a reference scale.
//   classes:   the screen with the Classes dialog (Ctrl+Shift+K) open;
//   slide:     the screen with the "Measuring the slide" dialog as Calculate
//              shows it on a slide (the count itself not started).
//   geometry:  the screen with the scale panel set to a square by its
//              edges, then (OUTPUT with "-marks" before ".png") to four
//              marks typed, then (with "-fitted") a photo tilted 15 and 10
//              degrees measured by its square, the fitted quadrilateral
//              drawn and the geometry on the status line.

#include "window_harness.h"

#include "main_window/picture_menu.h"
#include "main_window/slide_measuring.h"

#include "histogram_window/histogram_window.h"
#include "main_window/measuring_choice.h"

#include <QAction>
#include <QApplication>
#include <QTransform>
#include <QtMath>

#include <cmath>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QScreen>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

namespace {

QImage leafScan()
{
    QImage scan(620, 470, QImage::Format_RGB32);
    scan.fill(qRgb(242, 242, 246));
    QPainter painter(&scan);
    painter.setRenderHint(QPainter::Antialiasing);
    const struct {
        QPointF base, tip;
        double width;
        QColor colour;
    } leaves[] = {{{70, 400}, {250, 60}, 90, QColor(72, 88, 52)},
                  {{300, 430}, {420, 120}, 70, QColor(96, 110, 60)},
                  {{380, 300}, {590, 230}, 60, QColor(190, 176, 120)}};
    for (const auto& leaf : leaves) {
        const QPointF middle = (leaf.base + leaf.tip) / 2;
        const QPointF along = leaf.tip - leaf.base;
        const QPointF across = QPointF(-along.y(), along.x()) * (leaf.width / std::hypot(along.x(), along.y()));
        QPainterPath outline(leaf.base);
        outline.cubicTo(middle + across, middle + across * 0.8, leaf.tip);
        outline.cubicTo(middle - across * 0.8, middle - across, leaf.base);
        painter.fillPath(outline, leaf.colour);
        painter.setPen(QPen(leaf.colour.lighter(150), 2));
        painter.drawLine(leaf.base, leaf.tip);
    }
    painter.end();
    // Scanner noise, so the limit has something to decide near the edges.
    QRandomGenerator noise(7);
    for (int y = 0; y < scan.height(); ++y)
        for (int x = 0; x < scan.width(); ++x) {
            const QRgb pixel = scan.pixel(x, y);
            const int d = int(noise.bounded(13)) - 6;
            scan.setPixel(x, y, qRgb(std::clamp(qRed(pixel) + d, 0, 255), std::clamp(qGreen(pixel) + d, 0, 255),
                                     std::clamp(qBlue(pixel) + d, 0, 255)));
        }
    return scan;
}

// The screen as the user sees it: every shown window at its place.
QImage screenShot(std::initializer_list<QWidget*> windows)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QImage shot(screen.size(), QImage::Format_RGB32);
    shot.fill(qRgb(40, 60, 90));
    QPainter painter(&shot);
    for (QWidget* window : windows) {
        if (!window->isVisible())
            continue;
        const QRect frame = window->frameGeometry();
        painter.fillRect(frame.translated(-screen.topLeft()), QColor(200, 200, 210));
        painter.drawPixmap(window->geometry().topLeft() - screen.topLeft(), window->grab());
    }
    return shot;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (argc < 2)
        return 2;
    const QString mode = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QString output = QString::fromLocal8Bit(argv[1]);
    WindowHarness h;
    if (mode == QStringLiteral("remembered")) {
        h.fakes.settings.values.insert(QStringLiteral("window/zoom"), QStringLiteral("whole"));
        QImage scan(3600, 2400, QImage::Format_RGB32);
        scan.fill(qRgb(242, 242, 246));
        QPainter painter(&scan);
        painter.drawImage(QRect(0, 0, 3600, 2400), leafScan());
        painter.end();
        h.window->show();
        QTest::qWaitForWindowExposed(h.window.get());
        h.load(h.write(scan, "scan.bmp"));
        QTest::qWait(100);
        return screenShot({h.window.get()}).save(output) ? 0 : 1;
    }
    h.window->show();
    QTest::qWaitForWindowExposed(h.window.get());
    if (mode == QStringLiteral("features")) {
        h.load(h.write(leafScan(), "leaves.bmp"));
        auto* menu = h.window->findChild<main_window::PictureMenu*>(QStringLiteral("picmenu"));
        menu->popup(h.window->mapToGlobal(QPoint(40, 40)));
        QTest::qWaitForWindowExposed(menu);
        QTest::qWait(100);
        QString menuShot = output;
        menuShot.replace(QStringLiteral(".png"), QStringLiteral("-menu.png"));
        const bool menuSaved = screenShot({h.window.get(), menu}).save(menuShot);
        menu->hide();
        h.window->featuresAction()->trigger();
        auto* dialog = h.window->findChild<QDialog*>(QStringLiteral("featuresDialog"));
        QTest::qWaitForWindowExposed(dialog);
        QTest::qWait(100);
        return menuSaved && screenShot({h.window.get(), dialog}).save(output) ? 0 : 1;
    }
    if (mode == QStringLiteral("classes")) {
        h.load(h.write(leafScan(), "leaves.bmp"));
        h.window->findChild<QAction*>(QStringLiteral("actClasses"))->trigger();
        auto* dialog = h.window->findChild<QDialog*>(QStringLiteral("classesDialog"));
        if (dialog == nullptr)
            return 1;
        QTest::qWaitForWindowExposed(dialog);
        QTest::qWait(100);
        return screenShot({h.window.get(), dialog}).save(output) ? 0 : 1;
    }
    if (mode == QStringLiteral("slide")) {
        h.load(h.write(leafScan(), "leaves.bmp"));
        main_window::SlideMeasuringDialog dialog("section.tif", 4100, measure::DarkTest{}, h.window.get());
        dialog.show();
        QTest::qWaitForWindowExposed(&dialog);
        QTest::qWait(100);
        return screenShot({h.window.get(), &dialog}).save(output) ? 0 : 1;
    }
    if (mode == QStringLiteral("flagged")) {
        // A leaf and a reference that is no square, seen at a slant, on a
        // photo whose file says another scale: the note under the results
        // is longer than its four lines.
        QImage photo(640, 480, QImage::Format_RGB32);
        photo.fill(qRgb(236, 236, 230));
        QPainter painter(&photo);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(40, 110, 40));
        painter.drawEllipse(QPointF(360, 240), 150, 90);
        painter.setBrush(Qt::black);
        painter.drawPolygon(QPolygonF({QPointF(60, 60), QPointF(140, 70), QPointF(135, 110), QPointF(62, 96)}));
        painter.end();
        h.window->show();
        QTest::qWaitForWindowExposed(h.window.get());
        h.load(h.write(photo, "flagged.png"));
        h.control<QComboBox>("cboscale")->setCurrentIndex(2);
        h.control<QLineEdit>("txtrefarea")->setText(QStringLiteral("400"));
        h.control<QComboBox>("cborefpick")->setCurrentIndex(1);
        h.control<QComboBox>("cborefshape")->setCurrentIndex(1);
        h.control<QLineEdit>("txtmez")->setText(QStringLiteral("128"));
        h.calculate();
        QTest::qWait(50);
        return screenShot({h.window.get()}).save(output) ? 0 : 1;
    }
    if (mode == QStringLiteral("geometry")) {
        // A leaf and a 20 mm square on a plane tilted 15 degrees about its
        // horizontal axis and 10 about its vertical one, about 3 px a mm.
        const double a = qDegreesToRadians(15.0), b = qDegreesToRadians(10.0), f = 800, d = 800.0 / 3.0;
        const double r0[3] = {std::cos(b), std::sin(b) * std::sin(a), std::sin(b) * std::cos(a)};
        const double r1[3] = {0, std::cos(a), -std::sin(a)};
        const double r2[3] = {-std::sin(b), std::cos(b) * std::sin(a), std::cos(b) * std::cos(a)};
        const QTransform camera((f * r0[0] + 320 * r2[0]) / d, (f * r1[0] + 240 * r2[0]) / d, r2[0] / d,
                                (f * r0[1] + 320 * r2[1]) / d, (f * r1[1] + 240 * r2[1]) / d, r2[1] / d, 320, 240, 1);
        QImage photo(640, 480, QImage::Format_RGB32);
        photo.fill(qRgb(236, 236, 230));
        // A resolution near the square's own, so the shot shows no dpi flag.
        photo.setDotsPerMeterX(2803);
        photo.setDotsPerMeterY(2803);
        QPainter painter(&photo);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setTransform(camera);
        painter.setBrush(QColor(40, 110, 40));
        painter.drawEllipse(QPointF(20, 5), 35, 20);
        painter.setBrush(Qt::black);
        painter.drawRect(QRectF(-62, -15, 20, 20));
        painter.end();
        h.window->show();
        QTest::qWaitForWindowExposed(h.window.get());
        h.load(h.write(photo, "tilted.png"));
        QTest::keyClick(h.window.get(), Qt::Key_G, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        h.control<QComboBox>("cboscale")->setCurrentIndex(2);
        h.control<QLineEdit>("txtrefarea")->setText(QStringLiteral("400"));
        h.control<QComboBox>("cborefpick")->setCurrentIndex(1);
        h.control<QComboBox>("cborefshape")->setCurrentIndex(1);
        QTest::qWait(50);
        const bool panel = screenShot({h.window.get()}).save(output);
        h.control<QComboBox>("cboscale")->setCurrentIndex(3);
        h.control<QLineEdit>("txtmarks")->setText(QStringLiteral("140x90"));
        h.control<QLineEdit>("txtmarksat")->setText(QStringLiteral("95.2,101.8,561.6,121.5,548.9,389.3,83.3,368.0"));
        QTest::qWait(50);
        QString marks = output;
        marks.replace(QStringLiteral(".png"), QStringLiteral("-marks.png"));
        const bool marksShown = screenShot({h.window.get()}).save(marks);
        h.control<QComboBox>("cboscale")->setCurrentIndex(2);
        QTest::keyClick(h.window.get(), Qt::Key_G, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        h.control<QLineEdit>("txtmez")->setText(QStringLiteral("128"));
        h.calculate();
        QTest::qWait(50);
        QString fitted = output;
        fitted.replace(QStringLiteral(".png"), QStringLiteral("-fitted.png"));
        return panel && marksShown && screenShot({h.window.get()}).save(fitted) ? 0 : 1;
    }
    if (mode == QStringLiteral("floor-reference")) {
        QImage scan = leafScan();
        QPainter painter(&scan);
        painter.fillRect(QRect(40, 40, 60, 60), Qt::black);
        painter.end();
        h.load(h.write(scan, "scan.bmp"));
        h.control<QComboBox>("cboscale")->setCurrentIndex(2);
        h.control<QLineEdit>("txtrefarea")->setText(QStringLiteral("100"));
        h.control<QComboBox>("cborefpick")->setCurrentIndex(1);
        h.calculate();
        h.window->openObjectsWindow();
        QWidget* objects = h.window->findChild<QWidget*>(QStringLiteral("objects"));
        QTest::qWait(300);
        objects->findChild<QLineEdit*>(QStringLiteral("txtfloor"))->setText(QStringLiteral("50"));
        QTest::qWait(100);
        return screenShot({h.window.get(), objects}).save(output) ? 0 : 1;
    }
    if (mode == QStringLiteral("reference") || mode == QStringLiteral("large")) {
        QImage scan = mode == QStringLiteral("large") ? QImage(3600, 2400, QImage::Format_RGB32) : leafScan();
        if (mode == QStringLiteral("large"))
            scan.fill(qRgb(242, 242, 246));
        QPainter painter(&scan);
        painter.fillRect(QRect(40, 40, 60, 60), Qt::black); // the reference square
        for (int k = 0; k < 12; ++k)
            painter.fillRect(QRect(150 + 37 * k, 20 + (k % 4) * 9, 1 + k % 2, 1 + k % 3), Qt::black); // dust
        painter.setPen(QPen(Qt::black, 1));
        painter.drawLine(500, 40, 600, 140); // a hair
        painter.end();
        h.load(h.write(scan, "scan.bmp"));
        QTest::qWait(50);
        if (mode == QStringLiteral("large"))
            return screenShot({h.window.get()}).save(output) ? 0 : 1;
        QTest::keyClick(h.window.get(), Qt::Key_G, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        h.control<QComboBox>("cboscale")->setCurrentIndex(2);
        h.control<QLineEdit>("txtrefarea")->setText(QStringLiteral("100"));
        h.control<QComboBox>("cborefpick")->setCurrentIndex(1);
        QTest::qWait(50);
        const bool panel = screenShot({h.window.get()}).save(output);
        QTest::keyClick(h.window.get(), Qt::Key_G, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        h.calculate();
        h.window->zoomIn();
        h.window->zoomIn();
        QTest::qWait(50);
        QString outlined = output;
        outlined.replace(QStringLiteral(".png"), QStringLiteral("-outlined.png"));
        return panel && screenShot({h.window.get()}).save(outlined) ? 0 : 1;
    }
    h.load(h.write(leafScan(), "leaves.bmp"));
    h.calculate();
    QTest::qWait(50);
    QImage shot = h.window->grab().toImage();
    if (mode == QStringLiteral("marked")) {
        auto* limit = h.control<QLineEdit>("txtmez");
        limit->setFocus();
        limit->selectAll();
        QTest::keyClicks(limit, QStringLiteral("139"));
        QTest::qWait(50);
        shot = h.window->grab().toImage();
    } else if (mode == QStringLiteral("objects")) {
        h.window->openObjectsWindow();
        QWidget* objects = h.window->findChild<QWidget*>(QStringLiteral("objects"));
        QTest::qWait(300);
        shot = screenShot({h.window.get(), objects});
    } else if (mode == QStringLiteral("lesions")) {
        h.window->findChild<QAction*>(QStringLiteral("actLesions"))->trigger();
        auto* dialog = h.window->findChild<QDialog*>(QStringLiteral("lesionDialog"));
        QTest::qWaitForWindowExposed(dialog);
        QTest::qWait(100);
        shot = screenShot({h.window.get(), dialog});
    } else if (mode == QStringLiteral("histogram-marked")) {
        h.window->findChild<QAction*>(QStringLiteral("actHistogram"))->trigger();
        auto* histogram = h.window->measuringChoice()->histogramWindow();
        QTest::qWaitForWindowExposed(histogram);
        QTest::qWait(100);
        shot = screenShot({h.window.get(), histogram});
    } else if (mode == QStringLiteral("histogram-lesions")) {
        h.window->findChild<QAction*>(QStringLiteral("actReload"))->trigger();
        main_window::MeasuringChoice* choice = h.window->measuringChoice();
        choice->setLesions(main_window::MeasuringChoice::Lesions{
                               measure::DarkRule::Ngrdi, QStringLiteral("0"),
                               *measure::limitTestFor(measure::DarkRule::Ngrdi, "0")},
                           true);
        h.window->findChild<QAction*>(QStringLiteral("actHistogram"))->trigger();
        auto* histogram = choice->histogramWindow();
        QTest::qWaitForWindowExposed(histogram);
        histogram->showLesionHistogram(true);
        histogram->findChild<QWidget*>(QStringLiteral("cboHistogram"))->setFocus();
        QTest::qWait(100);
        shot = screenShot({h.window.get(), histogram});
    } else if (mode == QStringLiteral("histogram")) {
        h.window->findChild<QAction*>(QStringLiteral("actReload"))->trigger();
        h.window->findChild<QAction*>(QStringLiteral("actHistogram"))->trigger();
        auto* histogram = h.window->measuringChoice()->histogramWindow();
        QTest::qWaitForWindowExposed(histogram);
        histogram->findChild<QWidget*>(QStringLiteral("chart"))->setFocus();
        QTest::keyClick(histogram->findChild<QWidget*>(QStringLiteral("chart")), Qt::Key_End);
        for (int i = 0; i < 20; ++i)
            QTest::keyClick(histogram->findChild<QWidget*>(QStringLiteral("chart")), Qt::Key_Left);
        QTest::qWait(50);
        shot = argc > 3 ? screenShot({h.window.get(), histogram}) : histogram->grab().toImage();
    }
    return shot.save(output) ? 0 : 1;
}
