// The whole "Calculate area" press in the real window (calibration read, busy
// pointer, progress bar repaints, scan, labels, repaint of the marked
// picture) against the core's scan alone on an equal picture, in one run.
// Only the ratio means anything.
//
// As in the core's benchmark, random colours with T = 128 mark about half
// the pixels; after one untimed press every later press and scan sees the
// same steady picture and does the same work.

#include "main_window/main_window.h"
#include "main_window/picture_surface.h"
#include "measure/measurement.h"
#include "tests/platform/fakes/scripted_services.h"

#include "random_picture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    constexpr int kWidth = 6000, kHeight = 4000, kRounds = 7;

    QTemporaryDir folder;
    const QImage original = randomPicture(kWidth, kHeight);
    const QString path = folder.filePath("random.bmp");
    if (!original.save(path, "BMP")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }

    platform_fakes::ScriptedServices fakes;
    fakes.facts.directory = folder.path();
    main_window::MainWindow window(fakes.services());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    fakes.openDialog.queueChoice(path);
    window.findChild<QPushButton*>("Command1")->click();
    if (!fakes.messages.shown.isEmpty()) {
        std::fprintf(stderr, "loading failed: %s\n", qPrintable(fakes.messages.shown.front().text));
        return 1;
    }
    window.findChild<QLineEdit*>("txtmez")->setText("128");
    auto* go = window.findChild<QPushButton*>("butgo");

    QImage alone = original.copy();
    const measure::PixelRows rows{reinterpret_cast<std::uint32_t*>(alone.bits()),
                                  alone.bytesPerLine() / 4, alone.width(), alone.height()};
    const measure::Calibration calibration{0.062166f, -2.045003f};

    auto pressOnce = [&] {
        go->click();
        QCoreApplication::processEvents(); // the marked picture's repaint
    };
    auto scanOnce = [&] { return measure::measureDarkArea(&rows, calibration, "128", ',').counts.dark; };
    pressOnce();
    const auto steadyDark = scanOnce();

    std::vector<double> pressMs, scanMs;
    QElapsedTimer timer;
    for (int round = 0; round < kRounds; ++round) {
        timer.start();
        pressOnce();
        pressMs.push_back(timer.nsecsElapsed() / 1e6);
        timer.start();
        if (scanOnce() != steadyDark)
            return 1;
        scanMs.push_back(timer.nsecsElapsed() / 1e6);
    }

    const double pressBest = *std::min_element(pressMs.begin(), pressMs.end());
    const double scanBest = *std::min_element(scanMs.begin(), scanMs.end());
    std::printf("24 MP (%d x %d), %d rounds\n", kWidth, kHeight, kRounds);
    std::printf("  Calculate area press: best %.1f ms, median %.1f ms\n", pressBest, median(pressMs));
    std::printf("  core scan alone:      best %.1f ms, median %.1f ms\n", scanBest, median(scanMs));
    std::printf("  ratio press / scan:   best %.3f, median %.3f (target <= 1.3)\n", pressBest / scanBest,
                median(pressMs) / median(scanMs));
    return 0;
}
