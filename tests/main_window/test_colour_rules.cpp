// The colour-index rules through the real window: the menu entries, the
// limit box taking each rule's range (and giving the designed box back), the
// preview and "Calculate area" against the formulas written here, a limit
// outside the range refused with a message, the keys stepping by the rule's
// bins and the histogram's suggestion in the rule's units.

#include "histogram_window/histogram_window.h"
#include "main_window/measuring_choice.h"
#include "main_window/picture_menu.h"
#include "main_window/picture_surface.h"
#include "measure/rule_histogram.h"
#include "tests/rule_formulas.h"
#include "window_harness.h"

#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>
#include <optional>

namespace {


using rule_formulas::slowIsDark;

// Greens, browns, yellows, greys and the ties of the limits below.
QImage leafPicture()
{
    // The picture is 40 x 30, so i runs from 0 to 1199. Every pixel first gets a scattered colour,
    // and i % 7 then replaces five of every seven with a chosen family; remainders 5 and 6 keep
    // the scattered colour.
    QImage picture(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const int i = y * picture.width() + x;
            // For example, i = 5 gives qRgb(185, 199, 9): 5 * 37 = 185, 5 * 91 = 455 wraps to 199,
            // and 5 * 53 = 265 wraps to 9. Since 5 % 7 is 5, this pixel keeps that colour.
            QRgb pixel = qRgb((i * 37) % 256, (i * 91) % 256, (i * 53) % 256);
            switch (i % 7) {
            // The small offsets spread the greens: i = 7 gives qRgb(60 + 7, 140 - 7, 40) =
            // qRgb(67, 133, 40).
            case 0: pixel = qRgb(60 + i % 9, 140 - i % 13, 40); break; // healthy green
            case 1: pixel = qRgb(120, 72 + i % 5, 36); break;         // brown lesion
            case 2: pixel = qRgb(220, 210, 60); break;                // yellow halo: GLI 0.2, hue 56.25
            // i = 80 falls here with i % 80 = 0, giving qRgb(0, 0, 9), a pixel whose red and green
            // are both zero.
            case 3: pixel = qRgb(i % 80, 3 * (i % 80), 9); break;     // G = 3R: NGRDI 0.5
            // The grey level wraps with i, so i = 4 gives qRgb(4, 4, 4) and i = 263 gives qRgb(7,
            // 7, 7).
            case 4: { const int v = i % 256; pixel = qRgb(v, v, v); break; }
            default: break;
            }
            picture.setPixel(x, y, pixel);
        }
    return picture;
}

// Gives the expected dark count by asking the test's own formula about each pixel in turn; an
// empty picture gives 0.
std::uint64_t slowCount(const QImage& picture, const QString& rule, const QString& limit)
{
    std::uint64_t dark = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            dark += slowIsDark(rule, picture.pixel(x, y), limit) ? 1 : 0;
    return dark;
}

// Selecting all first makes the typed keys replace the old text rather than add to it. An empty
// text is typed as Delete on that selection, because typing no keys would leave the old text in
// the box.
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

QString accessibleName(QWidget* widget)
{
    // Reads the name that assistive tools announce for the widget, so the tests check what a
    // screen reader would say.
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows of the
// slot named without it.
class TestColourRules : public QObject {
    Q_OBJECT

private slots:
    void limitBoxTakesTheRulesRangeAndGivesTheDesignedOneBack();
    void previewAndCalculationCountAsTheFormulasSay_data();
    void previewAndCalculationCountAsTheFormulasSay();
    void limitOutsideTheRangeIsRefusedWithAMessage();
    void keysStepByTheRulesBins();
    void histogramSuggestsAnEdgeInTheRulesUnits();
};

void TestColourRules::limitBoxTakesTheRulesRangeAndGivesTheDesignedOneBack()
{
    WindowHarness h;
    h.load(h.write(leafPicture(), "leaf.bmp"));
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    auto* box = h.control<QLineEdit>("txtmez");
    auto* caption = h.control<QLabel>("Label5");
    QStringList entries;
    for (QAction* entry : h.window->pictureMenu()->actions())
        if (!entry->isSeparator())
            entries << entry->text();
    for (const char* wanted : {"NGRDI rule", "GLI rule", "Excess green rule", "Hue rule"})
        QVERIFY2(entries.contains(wanted), wanted);

    // This is typed before any rule is chosen. The last checks of this test expect "120" back when
    // the packed rule is triggered again.
    typeLimit(h, "120");
    struct Case {
        const char* action;
        const char* title;
        const char* range;
        const char* defaultLimit;
    };
    const Case cases[] = {{"actRuleNgrdi", "NGRDI", "-1 to 1", "0"},
                          {"actRuleGli", "GLI", "-1 to 1", "0"},
                          {"actRuleExg", "ExG", "-510 to 510", "0"},
                          {"actRuleHue", "hue", "0 to 360", "70"}};
    // Choosing a rule checks its menu entry, puts its default limit in the box, and sets the
    // caption, the accessible names and the window title to its name and range.
    for (const Case& c : cases) {
        h.window->findChild<QAction*>(c.action)->trigger();
        QVERIFY(h.window->findChild<QAction*>(c.action)->isChecked());
        QCOMPARE(box->text(), QString(c.defaultLimit));
        const QString shown = QStringLiteral("%1 limit: (%2)").arg(c.title, c.range);
        QCOMPARE(caption->text(), shown);
        QCOMPARE(accessibleName(caption), shown);
        QCOMPARE(accessibleName(box), QStringLiteral("Limit, %1 from %2").arg(c.title, c.range));
        QVERIFY2(h.window->windowTitle().contains(QStringLiteral("[%1 rule]").arg(c.title)),
                 qPrintable(h.window->windowTitle()));
    }
    // Each rule keeps what was typed for it; the designed box comes back as left.
    typeLimit(h, "100");
    // Hue was the last rule triggered, so "100" belongs to it. NGRDI still shows its default, and
    // going back to hue brings "100" back.
    h.window->findChild<QAction*>("actRuleNgrdi")->trigger();
    QCOMPARE(box->text(), QString("0"));
    h.window->findChild<QAction*>("actRuleHue")->trigger();
    QCOMPARE(box->text(), QString("100"));
    h.window->findChild<QAction*>("actRulePacked")->trigger();
    QCOMPARE(box->text(), QString("120"));
    QCOMPARE(caption->text(), QString("Limit color: (0-255)"));
    QCOMPARE(accessibleName(box), QString("Limit color, 0 to 255"));
    QVERIFY2(!h.window->windowTitle().contains(" rule]"), qPrintable(h.window->windowTitle()));
    // Brightness shares the 0-255 caption with the packed rule and keeps the same typed "120".
    h.window->findChild<QAction*>("actRuleBrightness")->trigger();
    QCOMPARE(box->text(), QString("120"));
    QCOMPARE(caption->text(), QString("Limit color: (0-255)"));
}

void TestColourRules::previewAndCalculationCountAsTheFormulasSay_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QStringList>("limits");
    // The limits cover both range ends, comma forms such as "0,25", and values equal to the ties
    // painted in the picture: NGRDI 0.5, GLI 0.2 and hue 56.25.
    QTest::newRow("ngrdi") << "actRuleNgrdi" << "NGRDI" << QStringList{"-1", "-0.05", "0", "0.5", "0,25", "1"};
    QTest::newRow("gli") << "actRuleGli" << "GLI" << QStringList{"-0.04", "0", "0.2", "0,21"};
    QTest::newRow("exg") << "actRuleExg" << "ExG" << QStringList{"-510", "-12", "0", "140", "140.5", "510"};
    QTest::newRow("hue") << "actRuleHue" << "hue" << QStringList{"0", "56.25", "60", "70", "359.99", "360"};
}

void TestColourRules::previewAndCalculationCountAsTheFormulasSay()
{
    QFETCH(QString, action);
    QFETCH(QString, rule);
    QFETCH(QStringList, limits);
    WindowHarness h;
    const QImage original = leafPicture();
    h.load(h.write(original, "leaf.bmp"));
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    h.window->findChild<QAction*>(action.toLatin1().constData())->trigger();
    main_window::MeasuringChoice* choice = h.window->measuringChoice();
    auto* surface = h.control<main_window::PictureSurface>("img");
    for (const QString& limit : limits) {
        typeLimit(h, limit);
        // The formula's count is the reference for the preview, for lblpixs and for the marked
        // pixels below.
        const std::uint64_t expected = slowCount(original, rule, limit);
        QCOMPARE(choice->previewDarkCount(), std::optional<std::uint64_t>(expected));
        h.calculate();
        QCOMPARE(h.text("lblpixs"), QString::number(expected));
        // The results line gives the limit as the calculation read it, in the locale's separator.
        const QChar separator = QLatin1Char(h.fakes.numbers.separator);
        // With a comma locale, "0.5" is expected as "0,5" and "0,25" stays "0,25".
        QString written = limit;
        written.replace(u'.', separator).replace(u',', separator);
        // value(1) gives an empty string when the line has fewer fields, so a missing line fails
        // the comparison instead of crashing.
        QCOMPARE(h.window->resultsLine().split(u'\t').value(1), written);
        const QString status = h.window->statusLine()->currentMessage();
        QVERIFY2(status.startsWith(h.window->findChild<QAction*>(action.toLatin1().constData())->text() + ". Marked "),
                 qPrintable(status));
        // Every pixel the formula calls dark must show as qRgb(0, 128, 0), and every other pixel
        // must be unchanged. The mask drops the alpha byte before comparing.
        for (int y = 0; y < original.height(); ++y)
            for (int x = 0; x < original.width(); ++x) {
                const QRgb before = original.pixel(x, y);
                const QRgb want = slowIsDark(rule, before, limit) ? qRgb(0, 128, 0) : before;
                QCOMPARE(surface->picture().pixel(x, y) & 0xFFFFFF, want & 0xFFFFFF);
            }
        // The next round compares unmarked pixels against the original picture, so this key must
        // clear the marks left by the previous limit.
        QTest::keyClick(h.window.get(), Qt::Key_F5);
    }
    // No message box may appear for any limit in the row.
    QCOMPARE(h.fakes.messages.texts(), QStringList());
}

void TestColourRules::limitOutsideTheRangeIsRefusedWithAMessage()
{
    WindowHarness h;
    const QImage original = leafPicture();
    h.load(h.write(original, "leaf.bmp"));
    h.window->findChild<QAction*>("actRuleNgrdi")->trigger();
    auto* surface = h.control<main_window::PictureSurface>("img");
    // The bad inputs are out of range, trailing text, empty, exponent form and a lone minus. Each
    // one must stop the preview, set the status line, leave the count and the picture as they
    // were, and show exactly one message.
    for (const QString& bad : {"2", "0.5x", "", "1e-1", "-"}) {
        typeLimit(h, bad);
        QVERIFY(!surface->preview());
        QCOMPARE(h.window->statusLine()->currentMessage(), QString("Preview: the limit is not a number from -1 to 1"));
        const QString before = h.text("lblpixs");
        h.calculate();
        QCOMPARE(h.text("lblpixs"), before);
        QCOMPARE(surface->picture(), original.convertToFormat(QImage::Format_RGB32));
        QCOMPARE(h.fakes.messages.texts().size(), 1);
        QVERIFY2(h.fakes.messages.texts().constFirst().contains("is not a number from -1 to 1 for the NGRDI rule"),
                 qPrintable(h.fakes.messages.texts().constFirst()));
        // Clearing the shown messages lets the next bad input be counted from zero.
        h.fakes.messages.shown.clear();
    }
}

void TestColourRules::keysStepByTheRulesBins()
{
    WindowHarness h;
    h.load(h.write(leafPicture(), "leaf.bmp"));
    auto* box = h.control<QLineEdit>("txtmez");
    struct Case {
        const char* action;
        const char* start;
        Qt::Key key;
        const char* next;
    };
    // A value between bins moves to the next bin in the key's direction, so 0.123 up gives 0.13
    // rather than 0.133. At a range end the value stays where it is, and the result is written
    // with a dot even when it started from "0,123".
    const Case cases[] = {
        {"actRuleNgrdi", "0", Qt::Key_Up, "0.01"},   {"actRuleNgrdi", "-0.05", Qt::Key_Down, "-0.06"},
        {"actRuleNgrdi", "0.123", Qt::Key_Up, "0.13"}, {"actRuleNgrdi", "0,123", Qt::Key_Down, "0.12"},
        {"actRuleNgrdi", "1", Qt::Key_Up, "1"},      {"actRuleGli", "-1", Qt::Key_Down, "-1"},
        {"actRuleExg", "-12", Qt::Key_Down, "-13"},  {"actRuleExg", "509.5", Qt::Key_Up, "510"},
        {"actRuleHue", "359.5", Qt::Key_Up, "360"},  {"actRuleHue", "70", Qt::Key_Down, "69"},
    };
    for (const Case& c : cases) {
        h.window->findChild<QAction*>(c.action)->trigger();
        typeLimit(h, c.start);
        QTest::keyClick(box, c.key);
        QCOMPARE(box->text(), QString(c.next));
        // Each key press must leave the window previewing the new limit.
        QVERIFY(h.window->measuringChoice()->isPreviewing());
    }
}

void TestColourRules::histogramSuggestsAnEdgeInTheRulesUnits()
{
    WindowHarness h;
    QImage picture = leafPicture();
    h.load(h.write(picture, "leaf.bmp"));
    h.window->findChild<QAction*>("actRuleNgrdi")->trigger();
    h.window->findChild<QAction*>("actHistogram")->trigger();
    histogram_window::HistogramWindow* window = h.window->measuringChoice()->histogramWindow();
    QVERIFY(window && window->isVisible());
    // The expected histogram is built from the same pixels. The stride in pixels is bytesPerLine /
    // 4, since each RGB32 pixel takes four bytes.
    measure::RuleHistogram expected(measure::DarkRule::Ngrdi);
    expected.add({reinterpret_cast<std::uint32_t*>(picture.bits()), picture.bytesPerLine() / 4, picture.width(),
                  picture.height()});
    // value() throws when there is no suggestion, so this picture must yield one.
    const QString suggestion = QString::fromStdString(expected.otsuLimitText().value());
    // The window keeps the suggestion as a number, while the label below writes it in the
    // harness's locale.
    QCOMPARE(window->suggestion(), std::optional<double>(suggestion.toDouble()));
    // The harness's locale writes a decimal comma.
    QString shown = suggestion;
    shown.replace(u'.', QLatin1Char(h.fakes.numbers.separator));
    QCOMPARE(window->findChild<QLabel*>("lblSuggestion")->text(),
             QStringLiteral("Suggested limit (Otsu's method): %1 (blue dashed line)").arg(shown));
    QVERIFY(window->windowTitle().contains("NGRDI"));
    const QString description =
        QAccessible::queryAccessibleInterface(window->findChild<QWidget*>("chart"))->text(QAccessible::Description);
    QVERIFY2(description.contains(QStringLiteral("Pixels by NGRDI value from -1 to 1") + QLatin1Char(h.fakes.numbers.separator)
                                  + QStringLiteral("01,")),
             qPrintable(description));

    // "Use" must put the suggestion text into the limit box exactly as it was written, and the
    // preview must then count what the formula counts at that limit.
    QTest::mouseClick(window->findChild<QPushButton*>("butUse"), Qt::LeftButton);
    QCOMPARE(h.control<QLineEdit>("txtmez")->text(), suggestion);
    QCOMPARE(h.window->measuringChoice()->previewDarkCount(),
             std::optional<std::uint64_t>(slowCount(picture, "NGRDI", suggestion)));
}

QTEST_MAIN(TestColourRules)
#include "test_colour_rules.moc"
