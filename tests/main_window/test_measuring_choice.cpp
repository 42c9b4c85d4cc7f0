// Choosing what "Calculate area" measures, through the real window: the
// limit preview against the calculation that follows, the brightness rule,
// the region dragged on the picture, reloading, the histogram window's
// suggestion and the tooltips.

#include "histogram_window/histogram_window.h"
#include "main_window/measuring_choice.h"
#include "main_window/picture_menu.h"
#include "main_window/picture_surface.h"
#include "window_harness.h"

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
    void atRestTheWindowIsAsDesigned();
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
        QCOMPARE(h.window->statusLine()->currentMessage(),
                 QString(brightness ? "Brightness rule" : "Packed colour rule") + (region.isNull() ? "" : ", region"));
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
    QTest::keyClick(h.window.get(), Qt::Key_F5);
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
    QCOMPARE(window->suggestion(), std::optional<QString>(QString::number(*expected)));
    QCOMPARE(window->findChild<QLabel*>("lblSuggestion")->text(),
             QStringLiteral("Suggested limit (Otsu's method): %1").arg(*expected));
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
    QCOMPARE(window->suggestion(), std::optional<QString>(QString::number(slowOtsu(firstRow).value())));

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

QTEST_MAIN(TestMeasuringChoice)
#include "test_measuring_choice.moc"
