// Not a test: draws a leaf scan, loads and measures it in the real window on
// scripted services and saves the window as a PNG (the README's screenshot).
// Usage: make_screenshot OUTPUT.png

#include "window_harness.h"

#include <QApplication>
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

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (argc != 2)
        return 2;
    WindowHarness h;
    h.window->show();
    QTest::qWaitForWindowExposed(h.window.get());
    h.load(h.write(leafScan(), "leaves.bmp"));
    h.calculate();
    QTest::qWait(50);
    return h.window->grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
