// The limit preview in the real window, offscreen, on a 24-megapixel picture
// of random colours, against the core's dark scan of an equal picture in the
// same run: the first limit typed (which builds the rule's histogram), each
// later limit with its repaint at fit zoom and at 100 %, a packed limit
// between whole ones (counted on the picture), and a zoom step at fit zoom.
// Only the ratios mean anything.
//
// Usage: limit_preview_bench [megapixels]   (default: 24)

#include "main_window/main_window.h"
#include "main_window/measuring_choice.h"
#include "measure/measurement.h"
#include "tests/platform/fakes/scripted_services.h"

#include "random_picture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int megapixels = argc > 1 ? std::max(1, std::atoi(argv[1])) : 24;
    const int height = int(std::lround(std::sqrt(megapixels * 1e6 / 1.5)));
    const int width = int(std::lround(height * 1.5));
    constexpr int kRounds = 5;

    QTemporaryDir folder;
    const QString path = folder.filePath("random.bmp");
    QImage alone = randomPicture(width, height);
    if (!alone.save(path, "BMP"))
        return 1;
    platform_fakes::ScriptedServices fakes;
    fakes.facts.directory = folder.path();
    main_window::MainWindow window(fakes.services());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    fakes.openDialog.queueChoice(path);
    window.findChild<QPushButton*>("Command1")->click();
    auto* box = window.findChild<QLineEdit*>("txtmez");
    main_window::MeasuringChoice* choice = window.measuringChoice();

    const measure::PixelRows rows{reinterpret_cast<std::uint32_t*>(alone.bits()), alone.bytesPerLine() / 4,
                                  alone.width(), alone.height()};
    const measure::Calibration calibration{0.062166f, -2.045003f};
    QElapsedTimer timer;
    const auto timed = [&](auto&& work) {
        timer.start();
        work();
        QCoreApplication::processEvents(); // the repaint
        return timer.nsecsElapsed() / 1e6;
    };
    const auto type = [&](const char* text) {
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QString::fromLatin1(text));
    };
    const auto press = [&](Qt::Key key) { QTest::keyClick(window.focusWidget(), key, Qt::ControlModifier); };

    double scan = 1e300, first = 1e300, fitStep = 1e300, actualStep = 1e300, between = 1e300, zoomStep = 1e300,
           countOnly = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        timer.start();
        measure::measureDarkArea(&rows, calibration, "128", ',');
        scan = std::min(scan, timer.nsecsElapsed() / 1e6);

        window.findChild<QAction*>("actReload")->trigger(); // a fresh picture: no histogram yet
        QCoreApplication::processEvents();
        press(Qt::Key_0);
        QCoreApplication::processEvents();
        first = std::min(first, timed([&] { type("128"); }));
        fitStep = std::min(fitStep, timed([&] { QTest::keyClick(box, Qt::Key_Up); }));
        // The count alone, as the status line gets it.
        timer.start();
        box->setText("100");
        countOnly = std::min(countOnly, timer.nsecsElapsed() / 1e6);
        between = std::min(between, timed([&] { box->setText("99.5"); }));
        zoomStep = std::min(zoomStep, timed([&] {
            press(Qt::Key_Plus);
            QCoreApplication::processEvents();
            press(Qt::Key_Minus);
        }) / 2);
        press(Qt::Key_1);
        QCoreApplication::processEvents();
        actualStep = std::min(actualStep, timed([&] { QTest::keyClick(box, Qt::Key_Down); }));
    }
    if (!choice->isPreviewing())
        return 1;
    std::printf("%d MP (%d x %d), best of %d, in the window (dark scan = 1)\n", megapixels, width, height, kRounds);
    std::printf("  core dark scan (measureDarkArea)          %9.3f ms  1\n", scan);
    std::printf("  first limit typed (builds the histogram)  %9.3f ms  %.3f\n", first, first / scan);
    std::printf("  next limit, count only                    %9.3f ms  %.4f\n", countOnly, countOnly / scan);
    std::printf("  next limit, with repaint at fit zoom      %9.3f ms  %.3f\n", fitStep, fitStep / scan);
    std::printf("  next limit, with repaint at 100 %%         %9.3f ms  %.3f\n", actualStep, actualStep / scan);
    std::printf("  a zoom step at fit zoom (for comparison)  %9.3f ms  %.3f\n", zoomStep, zoomStep / scan);
    std::printf("  packed limit 99.5 (counted on the picture)%9.3f ms  %.3f\n", between, between / scan);
    return 0;
}
