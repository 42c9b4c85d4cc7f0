// Zoom steps in the real window, offscreen: each Ctrl+Plus or Ctrl+Minus
// press with the repaint it causes, from fit to 800 % and back, against the
// core's dark scan of an equal picture, in one run. Also the first step to
// 50 % or below after "Calculate area", which builds the reduced pictures
// again. Only the ratios mean anything.
//
// Usage: zoom_window_bench [megapixels...]   (default: 24 100)

#include "main_window/main_window.h"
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
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace {

bool benchmark(int width, int height)
{
    constexpr int kRounds = 5;
    QTemporaryDir folder;
    const QString path = folder.filePath("random.bmp");
    QImage alone = randomPicture(width, height);
    if (!alone.save(path, "BMP")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }

    platform_fakes::ScriptedServices fakes;
    fakes.facts.directory = folder.path();
    main_window::MainWindow window(fakes.services());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    fakes.openDialog.queueChoice(path);
    window.findChild<QPushButton*>("Command1")->click();
    if (!fakes.messages.shown.isEmpty()) {
        std::fprintf(stderr, "loading failed: %s\n", qPrintable(fakes.messages.shown.front().text));
        return false;
    }
    window.findChild<QLineEdit*>("txtmez")->setText("128");
    auto* go = window.findChild<QPushButton*>("butgo");
    go->click(); // the steady, marked picture from here on
    QCoreApplication::processEvents();

    const measure::PixelRows rows{reinterpret_cast<std::uint32_t*>(alone.bits()), alone.bytesPerLine() / 4,
                                  alone.width(), alone.height()};
    const measure::Calibration calibration{0.062166f, -2.045003f};
    measure::measureDarkArea(&rows, calibration, "128", ',');

    QElapsedTimer timer;
    auto timed = [&](auto&& work) {
        timer.start();
        work();
        QCoreApplication::processEvents(); // the repaint
        return timer.nsecsElapsed() / 1e6;
    };
    auto press = [&](Qt::Key key) { QTest::keyClick(window.focusWidget(), key, Qt::ControlModifier); };

    double scanMs = 1e300, firstStepMs = 1e300;
    std::map<std::pair<double, double>, double> steps; // (from, to) zoom: best ms
    for (int round = 0; round < kRounds; ++round) {
        timer.start();
        measure::measureDarkArea(&rows, calibration, "128", ',');
        scanMs = std::min(scanMs, timer.nsecsElapsed() / 1e6);

        // At 100 % after a calculation: 2/3 draws from the picture itself,
        // the step on to 1/2 builds the reduced pictures again.
        press(Qt::Key_1);
        go->click();
        QCoreApplication::processEvents();
        press(Qt::Key_Minus);
        QCoreApplication::processEvents();
        firstStepMs = std::min(firstStepMs, timed([&] { press(Qt::Key_Minus); }));

        press(Qt::Key_0);
        QCoreApplication::processEvents();
        for (Qt::Key key : {Qt::Key_Plus, Qt::Key_Minus})
            for (;;) {
                const double from = window.zoom();
                const double ms = timed([&] { press(key); });
                if (window.zoom() == from)
                    break;
                auto& best = steps.try_emplace({from, window.zoom()}, 1e300).first->second;
                best = std::min(best, ms);
            }
    }

    double slowest = 0;
    std::pair<double, double> slowestStep;
    for (const auto& [step, ms] : steps)
        if (ms > slowest)
            slowest = ms, slowestStep = step;
    std::printf("%.0f MP (%d x %d), best of %d, in the window\n", width * double(height) / 1e6, width, height,
                kRounds);
    std::printf("  core scan (measureDarkArea):     %8.2f ms\n", scanMs);
    std::printf("  slowest zoom step (%.3g %% to %.3g %%): %6.2f ms   ratio %.3f (target <= 1.0)\n",
                slowestStep.first * 100, slowestStep.second * 100, slowest, slowest / scanMs);
    std::printf("  first step to 50 %% after a calculation (builds the reduced pictures): %.2f ms   ratio %.3f\n",
                firstStepMs, firstStepMs / scanMs);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::vector<int> megapixels;
    for (int i = 1; i < argc; ++i)
        megapixels.push_back(std::atoi(argv[i]));
    if (megapixels.empty())
        megapixels = {24, 100};
    for (int mp : megapixels) {
        // 3:2, as a camera's
        const int height = int(std::lround(std::sqrt(mp * 1e6 / 1.5)));
        if (!benchmark(int(std::lround(height * 1.5)), height))
            return 1;
    }
    return 0;
}
