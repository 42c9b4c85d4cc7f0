// The Objects window's work on a picture of 100,000 objects, against the
// core's dark scan of an equal picture in the same run: labelling the kept
// dark pixels, filling the table's model, sorting it, and a table view
// showing, sorting and scrolling it to the end. Only the ratios mean
// anything; the peak memory is the process's.

#include "measure/dark_scan.h"
#include "objects_window/objects_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double bestOf(int rounds, const std::function<void()>& work)
{
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

QString peakMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return QString::fromLatin1(line.mid(6).trimmed());
    return QStringLiteral("unknown");
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // 2 x 2 squares every 6 pixels, a few larger ones among them: 100,000
    // objects of varied sizes on 3 megapixels.
    constexpr int kWidth = 3000, kHeight = 1200, kRounds = 5;
    objects_window::PixelFlags dark(kWidth, kHeight);
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    picture.fill(Qt::white);
    for (int y = 0; y + 2 <= kHeight; y += 6)
        for (int x = 0; x + 2 <= kWidth; x += 6) {
            const int size = (x / 6 + y / 6) % 7 == 0 ? 4 : 2;
            for (int dy = 0; dy < size; ++dy)
                for (int dx = 0; dx < size; ++dx) {
                    dark.set(x + dx, y + dy);
                    picture.setPixel(x + dx, y + dy, qRgb(0, 0, 0));
                }
        }

    // Marked green, the dark pixels stay dark: every round does the same work.
    const measure::PixelRows rows{reinterpret_cast<std::uint32_t*>(picture.bits()), picture.bytesPerLine() / 4,
                                  picture.width(), picture.height()};
    const double scan = bestOf(kRounds, [&] { measure::markDarkPixels(rows, 225 * 65793.0); });
    std::shared_ptr<const objects_window::FoundObjects> found;
    const double labelling = bestOf(kRounds, [&] {
        found = std::make_shared<const objects_window::FoundObjects>(*objects_window::findObjects(dark, true));
    });
    std::vector<std::uint32_t> kept(found->objects.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        kept[i] = std::uint32_t(i);

    objects_window::ObjectsModel model;
    const double filling = bestOf(kRounds, [&] { model.setObjects(found, kept, objects_window::AreaScale{0.062166f, std::nullopt}, ','); });
    const double sorting = bestOf(kRounds, [&] {
        model.sort(objects_window::ObjectsModel::Pixels, Qt::DescendingOrder);
        model.sort(objects_window::ObjectsModel::Number, Qt::AscendingOrder);
    });

    QTableView view;
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.setModel(&model);
    view.resize(800, 500);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return 1;
    const double viewing = bestOf(kRounds, [&] {
        view.sortByColumn(objects_window::ObjectsModel::AreaWithHoles, Qt::DescendingOrder);
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        view.repaint();
        view.sortByColumn(objects_window::ObjectsModel::Number, Qt::AscendingOrder);
        view.verticalScrollBar()->setValue(0);
        view.repaint();
    });

    std::printf("%zu objects on %d x %d, best of %d\n", found->objects.size(), kWidth, kHeight, kRounds);
    std::printf("  core dark scan (baseline):        %8.2f ms\n", scan);
    std::printf("  labelling the kept dark pixels:   %8.2f ms  ratio %.2f\n", labelling, labelling / scan);
    std::printf("  filling the model:                %8.2f ms  ratio %.2f\n", filling, filling / scan);
    std::printf("  two sorts of the model:           %8.2f ms  ratio %.2f\n", sorting, sorting / scan);
    std::printf("  view: sort, scroll, paint, twice: %8.2f ms  ratio %.2f\n", viewing, viewing / scan);
    std::printf("  peak memory: %s\n", qPrintable(peakMemory()));
    return 0;
}
