// Choosing what "Calculate area" measures, through the real window: the
// limit preview against the calculation that follows, the brightness rule,
// the region dragged on the picture, reloading, the histogram window's
// suggestion and the tooltips.

#include "histogram_window/histogram_window.h"
#include "main_window/measuring_choice.h"
#include "main_window/picture_menu.h"
#include "main_window/picture_surface.h"
#include "tests/platform/fakes/gradient_picture.h"
#include "window_harness.h"

#include <QCheckBox>
#include <QFile>
#include <QScrollBar>

#include <QAccessible>
#include <QAction>
#include <QDialog>
#include <QSpinBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QPushButton>
#include <QToolTip>

#include <cmath>
#include <limits>
#include <optional>

namespace {

const QRgb kYellow = qRgb(255, 255, 0); // dark by the packed rule at 100, light by brightness
const QRgb kNavy = qRgb(0, 0, 128);     // the other way round

// Written apart from the program: the two rules as a person states them.
bool slowIsDark(bool brightness, QRgb pixel, double limit)
{
    if (brightness)
        return std::floor((299.0 * qRed(pixel) + 587.0 * qGreen(pixel) + 114.0 * qBlue(pixel)) / 1000.0 + 0.5) < limit;
    const double packed = qRed(pixel) + 256.0 * qGreen(pixel) + 65536.0 * qBlue(pixel);
    return packed < limit + 256.0 * limit + 65536.0 * limit;
}

// Every grey, so every whole limit changes the count, the colours the rules
// disagree on, and a spread of others.
QImage mixedPicture()
{
    QImage picture(24, 16, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const int i = y * picture.width() + x;
            QRgb pixel = qRgb(i % 256, i % 256, i % 256);
            switch (i % 5) {
            case 1: pixel = kYellow; break;
            case 2: pixel = kNavy; break;
            case 3: pixel = qRgb((i * 37) % 256, (i * 91) % 256, (i * 53) % 256); break;
            default: break;
            }
            picture.setPixel(x, y, pixel);
        }
    return picture;
}

std::uint64_t slowCount(const QImage& picture, bool brightness, double limit, const QRect& region)
{
    std::uint64_t dark = 0;
    const QRect inside = region.isNull() ? picture.rect() : region;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            dark += slowIsDark(brightness, picture.pixel(x, y), limit) ? 1 : 0;
    return dark;
}

// Types `text` into the limit box as a user does (select all, type).
void typeLimit(WindowHarness& h, const QString& text)
{
    auto* box = h.control<QLineEdit>("txtmez");
    box->setFocus();
    box->selectAll();
    if (text.isEmpty())
        QTest::keyClick(box, Qt::Key_Delete);
    else
        QTest::keyClicks(box, text);
}

// Drags on img from picture pixel `from` to `to` (at the picture's own size),
// with Shift unless told otherwise.
void drag(WindowHarness& h, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = Qt::ShiftModifier)
{
    auto* surface = h.control<main_window::PictureSurface>("img");
    const QPoint origin = surface->contentsRect().topLeft();
    QTest::mousePress(surface, Qt::LeftButton, modifiers, origin + from);
    QTest::mouseMove(surface, origin + (from + to) / 2);
    QTest::mouseRelease(surface, Qt::LeftButton, modifiers, origin + to);
}

QString toolTipOf(QWidget* widget)
{
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), widget->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(widget, &help);
    const QString text = QToolTip::text();
    QToolTip::hideText();
    return text;
}

} // namespace

class TestMeasuringChoice : public QObject {
    Q_OBJECT

private slots:
    void previewCountIsWhatCalculateAreaCounts_data();
    void previewCountIsWhatCalculateAreaCounts();
    void previewPaintsNothingAndFollowsTheKeysAndWheel();
    void regionIsDraggedEditedAndCleared();
    void histogramSuggestsOtsusLimitIntoTheLimitBox();
    void histogramIsAPlotWithAxesAndTwoLabelledLines();
    void plotAxisFollowsWhatTheRuleStates();
    void histogramPlotIsSavedAsPngAndSvg();
    void markedPictureSaysSoAndReloadKeepsTheView();
    void atRestTheWindowIsAsDesigned();
    void classesDialogOpensOnThePictureShown();
};

void TestMeasuringChoice::previewCountIsWhatCalculateAreaCounts_data()
{
    QTest::addColumn<bool>("brightness");
    QTest::addColumn<QRect>("region");
    QTest::newRow("packed, whole picture") << false << QRect();
    QTest::newRow("packed, region") << false << QRect(3, 2, 9, 5);
    QTest::newRow("brightness, whole picture") << true << QRect();
    QTest::newRow("brightness, region") << true << QRect(3, 2, 9, 5);
}

// Every limit 0..256 and a few between whole ones: the preview's count, then
// "Calculate area" on the same unmarked picture (reloaded with F5 after each
// calculation), and a slow count in the test agree; a region counts as the
// picture cut to it.
void TestMeasuringChoice::previewCountIsWhatCalculateAreaCounts()
{
    QFETCH(bool, brightness);
    QFETCH(QRect, region);

    WindowHarness h;
    const QImage original = mixedPicture();
    h.load(h.write(original, "mixed.bmp"));
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    main_window::MeasuringChoice* choice = h.window->measuringChoice();
    if (brightness)
        h.window->findChild<QAction*>("actRuleBrightness")->trigger();
    if (!region.isNull()) {
        drag(h, region.topLeft(), region.bottomRight());
        QCOMPARE(choice->region(), std::optional<QRect>(region));
    }
    QCOMPARE(choice->rule(), brightness ? measure::DarkRule::Brightness : measure::DarkRule::Packed);
    auto* surface = h.control<main_window::PictureSurface>("img");
    const int scanned = region.isNull() ? original.width() * original.height() : region.width() * region.height();
    h.control<QLineEdit>("txtsmer")->setText("1");
    h.control<QLineEdit>("txtusek")->setText("0");

    QList<double> limits;
    for (int limit = 0; limit <= 256; ++limit)
        limits << limit;
    limits << 99.5 << 15.25 << 200.9 << -3 << 1000;
    for (const double limit : limits) {
        const QString text = QString::number(limit);
        typeLimit(h, text);
        QVERIFY(choice->isPreviewing());
        const std::uint64_t expected = slowCount(original, brightness, limit, region);
        QCOMPARE(choice->previewDarkCount(), std::optional<std::uint64_t>(expected));
        QCOMPARE(h.window->statusLine()->currentMessage(), QStringLiteral("Preview: %1 dark").arg(expected));
        QCOMPARE(surface->picture(), original.convertToFormat(QImage::Format_RGB32));

        h.calculate();
        QCOMPARE(h.text("lblpixs"), QString::number(expected));
        QCOMPARE(h.text("lblplocha"), QStringLiteral("%1,00").arg(scanned));
        QVERIFY(!choice->isPreviewing());
        // Green (0, 128, 0) has brightness 75: dark from 76 on by that rule.
        QCOMPARE(h.window->statusLine()->currentMessage(),
                 QString(brightness ? "Brightness rule" : "Packed colour rule") + (region.isNull() ? "" : ", region")
                     + QStringLiteral(". Marked pixels count as dark at every limit from %1; Reload (F5) gives the "
                                      "unmarked picture.")
                           .arg(brightness ? 76 : 1));
        QCOMPARE(h.control<QProgressBar>("gauge")->maximum(), region.isNull() ? original.width() : region.width());
        for (int y = 0; y < original.height(); ++y)
            for (int x = 0; x < original.width(); ++x) {
                const bool inside = region.isNull() || region.contains(x, y);
                const QRgb before = original.pixel(x, y);
                const QRgb want = inside && slowIsDark(brightness, before, limit) ? qRgb(0, 128, 0) : before;
                QCOMPARE(surface->picture().pixel(x, y) & 0xFFFFFF, want & 0xFFFFFF);
            }

        QTest::keyClick(h.window.get(), Qt::Key_F5);
        QCOMPARE(surface->picture(), original.convertToFormat(QImage::Format_RGB32));
        // The limit in the box is previewed at once on the unmarked picture.
        QVERIFY(choice->isPreviewing());
        QCOMPARE(choice->previewDarkCount(), std::optional<std::uint64_t>(expected));
        QCOMPARE(h.window->statusLine()->currentMessage(), QStringLiteral("Preview: %1 dark").arg(expected));
        QCOMPARE(choice->region(), region.isNull() ? std::optional<QRect>() : std::optional<QRect>(region));
        QCOMPARE(choice->rule(), brightness ? measure::DarkRule::Brightness : measure::DarkRule::Packed);
    }
    QCOMPARE(h.fakes.messages.texts(), QStringList());
}

void TestMeasuringChoice::previewPaintsNothingAndFollowsTheKeysAndWheel()
{
    WindowHarness h;
    QImage picture(4, 1, QImage::Format_RGB32);
    picture.setPixel(0, 0, kYellow);
    picture.setPixel(1, 0, kNavy);
    picture.setPixel(2, 0, qRgb(99, 99, 99));
    picture.setPixel(3, 0, qRgb(100, 100, 100));
    h.load(h.write(picture, "four.bmp"));
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    main_window::MeasuringChoice* choice = h.window->measuringChoice();
    auto* box = h.control<QLineEdit>("txtmez");
    auto* surface = h.control<main_window::PictureSurface>("img");

    QVERIFY(!choice->isPreviewing());
    typeLimit(h, "100");
    QCOMPARE(choice->previewDarkCount(), std::optional<std::uint64_t>(2)); // yellow and grey 99
    QCOMPARE(QAccessible::queryAccessibleInterface(h.window->statusLine())->text(QAccessible::Name),
             QString("Preview: 2 dark"));
    // Drawn over the picture where it would be marked, not into it.
    const QImage shown = surface->grab().toImage();
    const QPoint origin = surface->contentsRect().topLeft();
    QVERIFY(shown.pixel(origin + QPoint(0, 0)) != kYellow);
    QCOMPARE(shown.pixel(origin + QPoint(1, 0)), kNavy);
    QVERIFY(shown.pixel(origin + QPoint(2, 0)) != qRgb(99, 99, 99));
    QCOMPARE(shown.pixel(origin + QPoint(3, 0)), qRgb(100, 100, 100));
    QCOMPARE(surface->picture().pixel(0, 0), kYellow);

    h.window->findChild<QAction*>("actRuleBrightness")->trigger();
    QCOMPARE(choice->previewDarkCount(), std::optional<std::uint64_t>(2)); // navy and grey 99
    QVERIFY(h.window->windowTitle().endsWith(" [brightness rule]"));
    h.window->findChild<QAction*>("actRulePacked")->trigger();
    QVERIFY(h.window->windowTitle().endsWith("four.bmp"));

    QTest::keyClick(box, Qt::Key_Up);
    QCOMPARE(box->text(), QString("101"));
    QCOMPARE(choice->previewDarkCount(), std::optional<std::uint64_t>(3));
    QTest::keyClick(box, Qt::Key_Down);
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(box->text(), QString("99"));
    QCOMPARE(choice->previewDarkCount(), std::optional<std::uint64_t>(1));
    box->setText("255.5");
    QTest::keyClick(box, Qt::Key_Up);
    QTest::keyClick(box, Qt::Key_Up);
    QCOMPARE(box->text(), QString("256"));
    QCOMPARE(choice->previewDarkCount(), std::optional<std::uint64_t>(4));
    box->setText("0.5");
    QTest::keyClick(box, Qt::Key_Down);
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(box->text(), QString("0"));
    QCOMPARE(choice->previewDarkCount(), std::optional<std::uint64_t>(0));

    box->setText("100");
    const QPoint middle = box->rect().center();
    QWheelEvent up(middle, box->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(box, &up);
    QCOMPARE(box->text(), QString("101"));
    QWheelEvent half(middle, box->mapToGlobal(middle), QPoint(), QPoint(0, -60), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(box, &half);
    QCOMPARE(box->text(), QString("101"));
    QApplication::sendEvent(box, &half);
    QCOMPARE(box->text(), QString("100"));

    // A new picture ends the preview; nothing was ever painted.
    QCOMPARE(surface->picture().pixel(0, 0), kYellow);
    h.load(h.folder.filePath("four.bmp"));
    QVERIFY(!choice->isPreviewing());
    QCOMPARE(h.window->statusLine()->currentMessage(), QString());
    QVERIFY(!surface->preview());
}

void TestMeasuringChoice::regionIsDraggedEditedAndCleared()
{
    WindowHarness h;
    const QImage original = mixedPicture();
    h.load(h.write(original, "mixed.bmp"));
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    main_window::MeasuringChoice* choice = h.window->measuringChoice();
    auto* surface = h.control<main_window::PictureSurface>("img");

    // Without Shift or the menu's mode, a drag does what it always did: nothing.
    drag(h, {2, 2}, {10, 10}, Qt::NoModifier);
    QCOMPARE(choice->region(), std::optional<QRect>());

    // Dragged up and left, and beyond the picture's edge: kept inside.
    drag(h, {20, 12}, {30, 3});
    QCOMPARE(choice->region(), std::optional<QRect>(QRect(QPoint(20, 3), QPoint(23, 12))));
    QVERIFY(h.window->windowTitle().endsWith(" [region 20,3,4,10]"));
    QCOMPARE(surface->region(), choice->region());

    // The top-left handle moves that corner; the opposite one stays.
    const QPoint origin = surface->contentsRect().topLeft();
    const QPoint handle = surface->regionHandles()[0].center();
    QTest::mousePress(surface, Qt::LeftButton, Qt::NoModifier, handle);
    QTest::mouseMove(surface, origin + QPoint(5, 1));
    QTest::mouseRelease(surface, Qt::LeftButton, Qt::NoModifier, origin + QPoint(5, 1));
    QCOMPARE(choice->region(), std::optional<QRect>(QRect(QPoint(5, 1), QPoint(23, 12))));

    // The menu's mode: one plain drag, then the mode is off again.
    QAction* mode = h.window->findChild<QAction*>("actDrawRegion");
    QVERIFY(mode->isEnabled());
    mode->trigger();
    QCOMPARE(surface->cursor().shape(), Qt::CrossCursor);
    drag(h, {1, 1}, {2, 3}, Qt::NoModifier);
    QCOMPARE(choice->region(), std::optional<QRect>(QRect(1, 1, 2, 3)));
    QVERIFY(!mode->isChecked());
    QVERIFY(!surface->testAttribute(Qt::WA_SetCursor));

    // By the keyboard: four numbers; what reaches past the edge is cut off.
    h.window->findChild<QAction*>("actRegionNumbers")->trigger();
    auto* dialog = h.window->findChild<QDialog*>("regionDialog");
    QVERIFY(dialog && dialog->isVisible());
    auto* width = dialog->findChild<QSpinBox*>("spinWidth");
    QCOMPARE(QAccessible::queryAccessibleInterface(width)->relations(QAccessible::Label).size(), 1);
    for (const auto& [name, value] : {std::pair{"spinLeft", 4}, {"spinTop", 5}, {"spinWidth", 24}, {"spinHeight", 3}}) {
        auto* box = dialog->findChild<QSpinBox*>(name);
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QString::number(value));
    }
    QTest::keyClick(width, Qt::Key_Return);
    QCOMPARE(choice->region(), std::optional<QRect>(QRect(4, 5, 20, 3)));

    // Zoomed in, the drag is still in picture pixels.
    h.window->zoomIn();
    const double scale = surface->scale();
    QVERIFY(scale > 1.0);
    const QPoint inside = surface->contentsRect().topLeft();
    QTest::mousePress(surface, Qt::LeftButton, Qt::ShiftModifier, inside + QPoint(int(6.5 * scale), int(4.5 * scale)));
    QTest::mouseRelease(surface, Qt::LeftButton, Qt::ShiftModifier, inside + QPoint(int(9.5 * scale), int(7.5 * scale)));
    QCOMPARE(choice->region(), std::optional<QRect>(QRect(QPoint(6, 4), QPoint(9, 7))));
    h.window->zoomToActualSize();

    // A picture too small for it drops it; Esc clears it.
    QTest::keyClick(h.window.get(), Qt::Key_Escape);
    QCOMPARE(choice->region(), std::optional<QRect>());
    QVERIFY(h.window->windowTitle().endsWith("mixed.bmp"));
    drag(h, {20, 12}, {23, 15});
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::white);
    h.load(h.write(small, "small.bmp"));
    QCOMPARE(choice->region(), std::optional<QRect>());
    QVERIFY(!h.window->findChild<QAction*>("actClearRegion")->isEnabled());
}

// Otsu's method written the other way round: the whole limit with the
// smallest summed squared distance inside the two classes, from the values.
std::optional<int> slowOtsu(const QList<int>& values)
{
    std::optional<int> best;
    double bestWithin = std::numeric_limits<double>::infinity();
    for (int limit = 1; limit < 256; ++limit) {
        double within = 0;
        bool split = true;
        for (const bool dark : {true, false}) {
            double n = 0, sum = 0;
            for (const int v : values)
                if ((v < limit) == dark) { n += 1; sum += v; }
            if (n == 0) { split = false; break; }
            for (const int v : values)
                if ((v < limit) == dark)
                    within += (v - sum / n) * (v - sum / n);
        }
        if (split && within < bestWithin - 1e-6) {
            bestWithin = within;
            best = limit;
        }
    }
    return best;
}

void TestMeasuringChoice::histogramSuggestsOtsusLimitIntoTheLimitBox()
{
    WindowHarness h;
    // Dark leaves on a light page, by brightness: two humps.
    QImage picture(30, 20, QImage::Format_RGB32);
    QList<int> brightness;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const bool leaf = (x - 10) * (x - 10) + (y - 10) * (y - 10) < 40;
            const int v = leaf ? 30 + (x * 7 + y * 3) % 40 : 170 + (x * 5 + y * 11) % 60;
            picture.setPixel(x, y, qRgb(v, v, v));
            brightness << v;
        }
    const QString path = h.write(picture, "leaf.bmp");
    h.load(path);
    h.window->findChild<QAction*>("actRuleBrightness")->trigger();
    h.window->findChild<QAction*>("actHistogram")->trigger();
    histogram_window::HistogramWindow* window = h.window->measuringChoice()->histogramWindow();
    QVERIFY(window && window->isVisible());
    const std::optional<int> expected = slowOtsu(brightness);
    QVERIFY(expected);
    QCOMPARE(window->suggestion(), std::optional<double>(*expected));
    QCOMPARE(window->findChild<QLabel*>("lblSuggestion")->text(),
             QStringLiteral("Suggested limit (Otsu's method): %1 (blue dashed line)").arg(*expected));
    QVERIFY(window->windowTitle().contains("brightness"));

    QTest::mouseClick(window->findChild<QPushButton*>("butUse"), Qt::LeftButton);
    QCOMPARE(h.control<QLineEdit>("txtmez")->text(), QString::number(*expected));
    QCOMPARE(h.text("lblpixs"), QString("unknown"));
    QCOMPARE(h.control<main_window::PictureSurface>("img")->picture(), picture);
    QCOMPARE(h.window->measuringChoice()->previewDarkCount(),
             std::optional<std::uint64_t>(std::count_if(brightness.begin(), brightness.end(),
                                                        [&](int v) { return v < *expected; })));
    // A region narrows what the histogram counts.
    drag(h, {0, 0}, {29, 0});
    const QList<int> firstRow = brightness.mid(0, 30);
    const std::optional<int> firstRowOtsu = slowOtsu(firstRow);
    QCOMPARE(window->suggestion(), firstRowOtsu ? std::optional<double>(*firstRowOtsu) : std::nullopt);
    QVERIFY2(window->windowTitle().endsWith(", region 0,0,30,1"), qPrintable(window->windowTitle()));
    QVERIFY(!window->plot().xTitle.contains("region"));

    // Read by screen readers as shown; Esc closes it and leaves the region.
    const auto name = [](QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    };
    QCOMPARE(name(window->findChild<QPushButton*>("butUse")), QString("Use suggested limit"));
    QCOMPARE(name(window->findChild<QLabel*>("lblSuggestion")),
             window->findChild<QLabel*>("lblSuggestion")->text());
    QWidget* chart = window->findChild<QWidget*>("chart");
    QCOMPARE(name(chart), QString("Histogram"));
    QVERIFY(QAccessible::queryAccessibleInterface(chart)->text(QAccessible::Description).contains("brightness"));
    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(!window->isVisible());
    QVERIFY(h.window->measuringChoice()->region());

    // After Calculate the picture shows its dark pixels marked: no limit is
    // suggested from them, and the words say why; F5 brings the suggestion back.
    h.window->measuringChoice()->setRegion(std::nullopt);
    h.calculate();
    QVERIFY(h.window->isPictureMarked());
    h.window->findChild<QAction*>("actHistogram")->trigger();
    QCOMPARE(window->suggestion(), std::nullopt);
    QVERIFY2(window->findChild<QLabel*>("lblSuggestion")->text().startsWith(
                 "Suggested limit (Otsu's method): none, the picture is marked"),
             qPrintable(window->findChild<QLabel*>("lblSuggestion")->text()));
    QVERIFY(!window->findChild<QPushButton*>("butUse")->isEnabled());
    h.window->findChild<QAction*>("actReload")->trigger();
    QVERIFY(!h.window->isPictureMarked());
    QCOMPARE(window->suggestion(), std::optional<double>(*expected));
}

namespace {

// A picture of brightness values: `count[v]` pixels of grey v.
QImage greysPicture(const QMap<int, int>& count)
{
    int total = 0;
    for (int n : count)
        total += n;
    QImage picture(total, 1, QImage::Format_RGB32);
    int x = 0;
    for (auto it = count.begin(); it != count.end(); ++it)
        for (int i = 0; i < it.value(); ++i)
            picture.setPixel(x++, 0, qRgb(it.key(), it.key(), it.key()));
    return picture;
}

histogram_window::HistogramWindow* openHistogram(WindowHarness& h)
{
    h.window->findChild<QAction*>("actHistogram")->trigger();
    return h.window->measuringChoice()->histogramWindow();
}

} // namespace

// The plot as a reader needs it, read from the widget: the rule's values
// ticked along x and titled with the rule, counts up the other axis (linear,
// or log on request), the limit and the suggestion as two lines in their own
// colours, each labelled and placed at its value; the bin under the pointer
// or the keyboard read out, and for screen readers.
void TestMeasuringChoice::histogramIsAPlotWithAxesAndTwoLabelledLines()
{
    WindowHarness h(',');
    // Greys 20 (x300), 40 (x100), 200 (x1000), 230 (x7): a dark and a light hump.
    const QMap<int, int> greys{{20, 300}, {40, 100}, {200, 1000}, {230, 7}};
    h.load(h.write(greysPicture(greys), "greys.bmp"));
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    typeLimit(h, "100.5");
    histogram_window::HistogramWindow* window = openHistogram(h);
    QVERIFY(window && window->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const histogram_window::PlotLayout& plot = window->plot();

    QStringList xTicks;
    for (const auto& tick : plot.xTicks)
        xTicks << tick.text;
    QCOMPARE(xTicks, QStringList({"0", "50", "100", "150", "200", "250"}));
    QVERIFY2(plot.xTitle.startsWith("Packed colour value"), qPrintable(plot.xTitle));
    QCOMPARE(plot.yTitle, QString("Pixels"));
    // Ticks where their values lie: 0 at the left edge, 256 at the right.
    const auto xOf = [&](double value) { return plot.area.left() + value / 256.0 * plot.area.width(); };
    QVERIFY(std::abs(plot.xTicks[2].at - xOf(100)) < 0.01);
    // A bar per grey, as tall as its count against the axis' top tick.
    QCOMPARE(plot.bars.size(), std::size_t(256));
    const double top = 1000; // the count axis ends at a whole tick: 1 k
    QCOMPARE(plot.yTicks.back().text, QString("1 k"));
    for (int v = 0; v < 256; ++v) {
        const int n = greys.value(v);
        const QRectF& bar = plot.bars[std::size_t(v)];
        QCOMPARE(bar.isNull(), n == 0);
        if (n > 0) {
            QVERIFY(std::abs(bar.height() - n / top * plot.area.height()) < 0.01);
            QVERIFY(std::abs(bar.left() - xOf(v)) < 0.01);
        }
    }

    // Two lines, two colours, each labelled with its value.
    QCOMPARE(plot.lines.size(), std::size_t(2));
    const auto& limit = plot.lines[0];
    const auto& suggestion = plot.lines[1];
    QCOMPARE(limit.name, QString("limit"));
    QCOMPARE(limit.label, QString("limit 100,5"));
    QVERIFY(std::abs(limit.x - xOf(100.5)) < 0.01);
    QCOMPARE(suggestion.name, QString("suggested limit"));
    QVERIFY(window->suggestion());
    QCOMPARE(suggestion.label, QStringLiteral("Otsu %1").arg(*window->suggestion()));
    QVERIFY(std::abs(suggestion.x - xOf(*window->suggestion())) < 0.01);
    QVERIFY(limit.colour != suggestion.colour);
    QVERIFY(limit.dashed != suggestion.dashed);
    QVERIFY(!limit.labelBox.intersects(suggestion.labelBox));
    // The limit follows the box.
    typeLimit(h, "30");
    QVERIFY(std::abs(window->plot().lines[0].x - xOf(30)) < 0.01);

    // Log scale: powers of ten up the axis, a bar of 7 pixels well above
    // nothing.
    window->findChild<QCheckBox*>("chkLog")->setChecked(true);
    const histogram_window::PlotLayout& log = window->plot();
    QCOMPARE(log.yTitle, QString("Pixels (log scale)"));
    QStringList yTicks;
    for (const auto& tick : log.yTicks)
        yTicks << tick.text;
    QCOMPARE(yTicks, QStringList({"1", "10", "100", "1 k"}));
    QVERIFY(log.bars[230].height() > 0.3 * log.bars[200].height());

    // The keyboard moves the bin under focus; screen readers hear it, the
    // limit and the suggestion.
    QWidget* chart = window->findChild<QWidget*>("chart");
    chart->setFocus(Qt::TabFocusReason);
    QTest::keyClick(chart, Qt::Key_Home);
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(chart, Qt::Key_Right);
    QCOMPARE(window->focusedBin(), 20);
    const QString description = QAccessible::queryAccessibleInterface(chart)->text(QAccessible::Description);
    QVERIFY2(description.contains("Bin under focus: Packed colour 20 to 21: 300 pixels, dark at the limit"),
             qPrintable(description));
    QVERIFY2(description.contains("Limit: 30"), qPrintable(description));
    QVERIFY2(description.contains(QStringLiteral("Suggested limit (Otsu's method): %1").arg(*window->suggestion())),
             qPrintable(description));
    auto* pointer = window->findChild<QLabel*>("lblPointer");
    QCOMPARE(QAccessible::queryAccessibleInterface(pointer)->text(QAccessible::Name), pointer->text());
    QVERIFY2(pointer->text().contains("20 to 21: 300 pixels"), qPrintable(pointer->text()));
    QTest::keyClick(chart, Qt::Key_End);
    QCOMPARE(window->focusedBin(), 255);
    // The pointer over the bar of grey 200.
    QTest::mouseMove(chart, QPoint(int(xOf(200.5)), int(window->plot().area.bottom()) - 2));
    QVERIFY2(pointer->text().startsWith("Packed colour 200 to 201: 1000 pixels, light at the limit"),
             qPrintable(pointer->text()));
}

// The x axis is drawn from what the histogram states (the value of its first
// bin's edge, the bins' width and the rule's name), so a rule with another
// range draws right with no change here.
void TestMeasuringChoice::plotAxisFollowsWhatTheRuleStates()
{
    histogram_window::HistogramData data;
    data.bins.assign(200, 0);
    data.bins[50] = 10; // the values -0.50 to -0.49
    data.axis = {-1.0, 0.01, QStringLiteral("ngrdi"), QString()};
    data.limit = 0.12;
    data.suggestion = -0.25;
    const histogram_window::PlotLayout plot =
        histogram_window::layoutPlot(data, QSizeF(600, 300), false, QFont(), ',');
    QStringList ticks;
    for (const auto& tick : plot.xTicks)
        ticks << tick.text;
    QCOMPARE(ticks, QStringList({"-1", "-0,8", "-0,6", "-0,4", "-0,2", "0", "0,2", "0,4", "0,6", "0,8", "1"}));
    QCOMPARE(plot.xTitle, QString("Ngrdi value"));
    const auto xOf = [&](double value) { return plot.area.left() + (value + 1.0) / 2.0 * plot.area.width(); };
    QVERIFY(std::abs(plot.bars[50].left() - xOf(-0.5)) < 0.01);
    QVERIFY(std::abs(plot.bars[50].right() - xOf(-0.49)) < 0.01);
    QCOMPARE(plot.lines.size(), std::size_t(2));
    QVERIFY(std::abs(plot.lines[0].x - xOf(0.12)) < 0.01);
    QCOMPARE(plot.lines[0].label, QString("limit 0,12"));
    QCOMPARE(plot.lines[1].label, QString("Otsu -0,25"));
    // A limit off the axis draws no line.
    data.limit = 3.0;
    QCOMPARE(histogram_window::layoutPlot(data, QSizeF(600, 300), false, QFont(), ',').lines.size(), std::size_t(1));
}

// "Save plot…" through the save service: .svg writes a drawing with
// presentation attributes and the plot's texts, anything else a PNG; the
// name proposed lies beside the picture.
void TestMeasuringChoice::histogramPlotIsSavedAsPngAndSvg()
{
    WindowHarness h('.');
    const QString picture = h.write(greysPicture({{20, 30}, {200, 90}}), "leaf.bmp");
    h.load(picture);
    histogram_window::HistogramWindow* window = openHistogram(h);
    QVERIFY(window);

    const QString svgPath = h.folder.filePath("plot.svg");
    h.fakes.saveDialog.queueChoice(svgPath);
    QTest::mouseClick(window->findChild<QPushButton*>("butSavePlot"), Qt::LeftButton);
    QCOMPARE(h.fakes.saveDialog.requests.size(), 1);
    QCOMPARE(h.fakes.saveDialog.requests[0].proposedPath, h.folder.filePath("leaf_histogram.png"));
    QVERIFY(h.fakes.saveDialog.requests[0].filter.contains("*.png *.svg"));
    QFile svgFile(svgPath);
    QVERIFY(svgFile.open(QIODevice::ReadOnly));
    const QString svg = QString::fromUtf8(svgFile.readAll());
    QVERIFY(svg.startsWith("<?xml"));
    QVERIFY(svg.contains("<svg xmlns=\"http://www.w3.org/2000/svg\""));
    QVERIFY(!svg.contains("style") && !svg.contains("<script"));
    for (const char* wanted : {">250</text>", "Packed colour value", ">Pixels</text>", "stroke=\"#d55e00\"",
                               "stroke=\"#0072b2\"", "stroke-dasharray", ">limit 225</text>"})
        QVERIFY2(svg.contains(QString::fromUtf8(wanted)), wanted);
    QVERIFY(svg.contains(QStringLiteral(">Otsu %1</text>").arg(*window->suggestion())));

    const QString pngPath = h.folder.filePath("plot.png");
    h.fakes.saveDialog.queueChoice(pngPath);
    QTest::mouseClick(window->findChild<QPushButton*>("butSavePlot"), Qt::LeftButton);
    QImage png(pngPath);
    QCOMPARE(png.size(), QSize(900, 520));
    // The limit line's colour is in it.
    bool limitDrawn = false;
    for (int x = 0; x < png.width() && !limitDrawn; ++x)
        limitDrawn = png.pixel(x, png.height() / 2) == qRgb(213, 94, 0);
    QVERIFY(limitDrawn);
    QCOMPARE(h.fakes.messages.texts(), QStringList());

    // A folder that cannot be written says so.
    h.fakes.saveDialog.queueChoice(h.folder.filePath("missing/plot.png"));
    QTest::mouseClick(window->findChild<QPushButton*>("butSavePlot"), Qt::LeftButton);
    QCOMPARE(h.fakes.messages.texts().size(), 1);
    QVERIFY(h.fakes.messages.texts()[0].contains("could not be saved"));
}

// After a calculation the picture is marked: the status line and the
// preview say that the marked pixels count as dark at every limit from 1
// and that Reload gives the unmarked picture. Reload keeps the zoom and the
// place, and previews the limit in the box at once.
void TestMeasuringChoice::markedPictureSaysSoAndReloadKeepsTheView()
{
    WindowHarness h;
    const QImage original = gradientPicture(900, 700);
    const QString path = h.write(original, "leaf.bmp");
    h.load(path);
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    // Larger than the view at 100 %: the status line says how to see it whole.
    QCOMPARE(h.window->statusLine()->currentMessage(),
             QStringLiteral("Shown at 100 %: Ctrl+0 shows the whole picture, Ctrl+1 its pixels again."));
    main_window::MeasuringChoice* choice = h.window->measuringChoice();
    auto* surface = h.control<main_window::PictureSurface>("img");
    const QString note =
        QStringLiteral("Marked pixels count as dark at every limit from 1; Reload (F5) gives the unmarked picture.");

    h.calculate();
    QVERIFY(h.window->isPictureMarked());
    QCOMPARE(h.window->statusLine()->currentMessage(), QStringLiteral("Packed colour rule. ") + note);
    // Read as shown, and shown whole: two lines right of the calibration
    // hint while it is long, the hint still there.
    const auto shownWhole = [&h] {
        QStatusBar* line = h.window->statusLine();
        const QRect room = line->rect().adjusted(2, 0, -2, 0);
        const QRect needed = line->fontMetrics().boundingRect(room, Qt::TextWordWrap, line->currentMessage());
        auto* hint = h.control<QLabel>("lbl");
        const int hintEnd = hint->x() + hint->fontMetrics().horizontalAdvance(hint->text());
        return room.contains(needed) && line->geometry().right() < h.window->width()
               && line->geometry().bottom() < h.window->height() && hint->isVisible() && line->x() > hintEnd
               && !line->geometry().intersects(h.control("gauge")->geometry());
    };
    QCOMPARE(h.window->statusLine()->accessibleName(), h.window->statusLine()->currentMessage());
    QVERIFY(shownWhole());

    const QImage marked = surface->picture();
    typeLimit(h, "139");
    const std::uint64_t onMarked = slowCount(marked, false, 139, {});
    QVERIFY(onMarked > slowCount(original, false, 139, {}));
    QCOMPARE(h.window->statusLine()->currentMessage(), QStringLiteral("Preview: %1 dark. ").arg(onMarked) + note);
    QVERIFY(shownWhole());
    h.calculate();
    QCOMPARE(h.text("lblpixs"), QString::number(onMarked));
    QVERIFY(h.window->resultsLine().endsWith("\tpacked\t\tmarked"));

    // Zoomed and scrolled, then reloaded: the same view, unmarked, the
    // limit previewed.
    h.window->zoomIn();
    h.window->zoomIn();
    const double zoom = h.window->zoom();
    QVERIFY(zoom > 1);
    auto* horizontal = h.control<QScrollBar>("hscroll");
    auto* vertical = h.control<QScrollBar>("vscroll");
    horizontal->setValue(horizontal->maximum() / 3);
    vertical->setValue(vertical->maximum() / 2);
    const QPoint place = surface->pos();
    const QPoint values(horizontal->value(), vertical->value());
    const QString caption = h.window->windowTitle();
    QTest::keyClick(h.window.get(), Qt::Key_F5);
    QCOMPARE(surface->picture(), original);
    QVERIFY(!h.window->isPictureMarked());
    QCOMPARE(h.window->zoom(), zoom);
    QCOMPARE(QPoint(horizontal->value(), vertical->value()), values);
    QCOMPARE(surface->pos(), place);
    QCOMPARE(h.window->windowTitle(), caption);
    QVERIFY(choice->isPreviewing());
    QCOMPARE(h.window->statusLine()->currentMessage(),
             QStringLiteral("Preview: %1 dark").arg(slowCount(original, false, 139, {})));
    // The line fits the designed place again, the hint beside it.
    QVERIFY(h.control("lbl")->isVisible());
    QCOMPARE(h.window->statusLine()->geometry(), QRect(392, 384, 185, 17));

    // A file that changed its size meanwhile starts from the top-left again,
    // at the zoom last chosen as a new picture does.
    QVERIFY(!h.write(gradientPicture(950, 720), "leaf.bmp").isEmpty());
    QTest::keyClick(h.window.get(), Qt::Key_F5);
    QCOMPARE(h.window->zoom(), zoom);
    QCOMPARE(QPoint(horizontal->value(), vertical->value()), QPoint(0, 0));
}

// Nothing shows or takes input of its own until asked: no text in the status
// line, no overlay, the designed descriptions; F5 and Esc do nothing before a
// picture and a region. The tooltips name the keys and the rule.
void TestMeasuringChoice::atRestTheWindowIsAsDesigned()
{
    WindowHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    QCOMPARE(h.window->statusLine()->currentMessage(), QString());
    QVERIFY(!h.window->findChild<QAction*>("actReload")->isEnabled());
    QVERIFY(!h.window->findChild<QAction*>("actClearRegion")->isEnabled());
    QTest::keyClick(h.window.get(), Qt::Key_F5);
    QCOMPARE(h.fakes.openDialog.requests.size(), 0);

    auto* box = h.control<QLineEdit>("txtmez");
    QCOMPARE(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Description), QString());
    const QString limitTip = toolTipOf(box);
    QVERIFY2(limitTip.contains("blue decides first, then green, then red"), qPrintable(limitTip));
    QVERIFY2(limitTip.contains("yellow (255, 255, 0) is dark"), qPrintable(limitTip));
    const QString viewTip = toolTipOf(h.control("pic"));
    QVERIFY2(viewTip.contains("Ctrl+0") && viewTip.contains("Right-click"), qPrintable(viewTip));
    QCOMPARE(toolTipOf(h.control("img")), viewTip);
    h.window->findChild<QAction*>("actRuleBrightness")->trigger();
    QVERIFY(toolTipOf(box).contains("(299 R + 587 G + 114 B + 500) div 1000"));

    // The picture view's menu offers every entry, each reading as its text.
    QStringList entries;
    for (QAction* entry : h.window->pictureMenu()->actions())
        if (!entry->isSeparator())
            entries << entry->text();
    for (const char* wanted : {"Reload picture", "Packed colour rule", "Brightness rule", "Draw region",
                               "Region by numbers\u2026", "Clear region", "Histogram and suggested limit\u2026"})
        QVERIFY2(entries.contains(QString::fromUtf8(wanted)), wanted);

    // Typed before any picture: nothing to preview.
    typeLimit(h, "100");
    QVERIFY(!h.window->measuringChoice()->isPreviewing());
    QCOMPARE(h.window->statusLine()->currentMessage(), QString());
}

// "Classes…" (Ctrl+Shift+K) with a picture: the Classes dialog on it.
void TestMeasuringChoice::classesDialogOpensOnThePictureShown()
{
    WindowHarness h;
    auto* classes = h.window->findChild<QAction*>("actClasses");
    QVERIFY(classes);
    QVERIFY(!classes->isEnabled());
    QImage picture(12, 8, QImage::Format_RGB32);
    picture.fill(qRgb(90, 140, 60));
    h.load(h.write(picture, "leaf.bmp"));
    QVERIFY(classes->isEnabled());
    QCOMPARE(classes->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    classes->trigger();
    auto* dialog = h.window->findChild<QDialog*>("classesDialog");
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Classes"));
    QVERIFY(dialog->findChild<QWidget*>("viewSamples"));
    QVERIFY(dialog->findChild<QLabel*>("lblClassStatus")->text().startsWith(QLatin1String("Not ready:")));
    dialog->close();
}

QTEST_MAIN(TestMeasuringChoice)
#include "test_measuring_choice.moc"
