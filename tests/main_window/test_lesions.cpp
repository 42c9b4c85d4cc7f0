// Lesions through the real window: the "Lesions…" dialog by keyboard and
// its live preview, "Calculate area" painting lesion pixels apart from the
// dark ones, the status line and "Copy results" against counts written
// here, Cancel and Off giving back what was there, and the window at rest
// as without lesions.

#include "main_window/measuring_choice.h"
#include "main_window/picture_menu.h"
#include "main_window/picture_surface.h"
#include "tests/rule_formulas.h"
#include "window_harness.h"

#include <QAccessible>
#include <QApplication>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStatusBar>

#include <cmath>
#include <optional>

namespace {


// The colours the tests expect on the shown picture: after a calculation other dark pixels are
// kGreen and lesion pixels kYellow, and dark pixels take kMagenta once the marking colour is
// changed. Comparisons mask with 0xFFFFFF so the alpha byte never matters.
const QRgb kGreen = qRgb(0, 128, 0);
const QRgb kYellow = qRgb(255, 255, 0);
const QRgb kMagenta = qRgb(255, 0, 255);

using rule_formulas::slowIsDark;

// Leaves (healthy green) with brown lesions and yellow halos on white
// paper, a lesion at a leaf's edge and one at the picture's edge, and a
// band of assorted colours the rules disagree on.
QImage leafPicture()
{
    // Small enough for the tests to check every pixel one by one; Format_RGB32 keeps each pixel
    // opaque.
    QImage picture(64, 40, QImage::Format_RGB32);
    picture.fill(qRgb(250, 250, 248));
    QPainter painter(&picture);
    painter.setPen(Qt::NoPen);
    // Later brushes paint over earlier ones, so the halo lies on the leaf and the lesions on the
    // halo; reordering these calls would change which colour each pixel ends up with.
    painter.setBrush(QColor(60, 140, 40));
    painter.drawEllipse(QRect(2, 2, 26, 20));
    // This leaf starts at the top row and its rectangle ends at x 63, so the lesion drawn at (58,
    // 0) touches both the top and right edges of the picture.
    painter.drawEllipse(QRect(34, 0, 30, 24));
    painter.setBrush(QColor(220, 210, 60));
    painter.drawEllipse(QRect(8, 6, 9, 9));
    painter.setBrush(QColor(120, 72, 36));
    painter.drawEllipse(QRect(10, 8, 5, 5));
    // QRect(24, 9, 4, 4) covers x 24 to 27, across the right rim of the first ellipse (x 2 to 27),
    // so part of it lies on the leaf and part on the paper.
    painter.drawRect(QRect(24, 9, 4, 4));  // at the leaf's edge
    painter.drawRect(QRect(58, 0, 6, 5));  // at the picture's edge
    painter.end();
    // Rows 28 to 39 are replaced after the painter has ended. Each channel cycles at its own step
    // over the running index i, so neighbouring pixels differ widely: at (0, 28) i is 1792, a
    // multiple of 256, which gives black; at (1, 28) i is 1793, which gives (37, 91, 53).
    for (int y = 28; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const int i = y * picture.width() + x;
            picture.setPixel(x, y, qRgb((i * 37) % 256, (i * 91) % 256, (i * 53) % 256));
        }
    return picture;
}

// dark counts the pixels the main rule finds dark; lesion counts only those dark pixels the lesion
// rule also finds dark, so lesion never exceeds dark.
struct SlowCounts {
    std::uint64_t dark = 0;
    std::uint64_t lesion = 0;
};

// The reference count the window's numbers are compared against, built by asking slowIsDark pixel
// by pixel. A null region means the whole picture. The loops use QRect's inclusive top, bottom,
// left and right, so QRect(5, 3, 40, 30) covers x 5 to 44 and y 3 to 32, which is 1200 pixels.
SlowCounts slowCounts(const QImage& picture, const QString& rule, const QString& limit, const QString& lesionRule,
                      const QString& lesionLimit, const QRect& region = QRect())
{
    SlowCounts counts;
    const QRect inside = region.isNull() ? picture.rect() : region;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            if (!slowIsDark(rule, pixel, limit))
                continue;
            ++counts.dark;
            // The lesion rule is asked only about pixels that are already dark, matching severity
            // as lesion pixels over dark pixels.
            counts.lesion += slowIsDark(lesionRule, pixel, lesionLimit) ? 1 : 0;
        }
    return counts;
}

// Types through key events rather than setText, so the box reacts as it would to a person.
// Select-all makes the typed text replace the old text. Empty text sends Delete, because keyClicks
// with an empty string would send nothing and leave the selection in place.
void typeInto(QLineEdit* box, const QString& text)
{
    box->setFocus();
    box->selectAll();
    if (text.isEmpty())
        QTest::keyClick(box, Qt::Key_Delete);
    else
        QTest::keyClicks(box, text);
}

QString accessibleText(QWidget* widget, QAccessible::Text what = QAccessible::Name)
{
    return QAccessible::queryAccessibleInterface(widget)->text(what);
}

// The one on show: a closed one is deleted later.
QDialog* lesionDialog(WindowHarness& h)
{
    // findChildren can return several dialogs with this name, so the first visible one is taken;
    // returns nullptr when none is on show.
    for (QDialog* dialog : h.window->findChildren<QDialog*>("lesionDialog"))
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

// Opens the dialog by its key and sets the rule (by the combo's index, 0
// Off, then the rules in menu order) and limit with the keyboard only.
QDialog* chooseByKeyboard(WindowHarness& h, int ruleIndex, const QString& limit)
{
    // The window must be shown and active for Ctrl+Shift+L to reach its shortcut. The key goes to
    // whichever widget holds focus, as a typed key would.
    h.window->show();
    QApplication::setActiveWindow(h.window.get());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    QDialog* dialog = lesionDialog(h);
    // Each early nullptr lets the caller's QVERIFY fail at once, instead of later keys landing in
    // the wrong widget.
    if (dialog == nullptr)
        return nullptr;
    // A window manager gives a new dialog the keyboard; offscreen, the test does.
    QApplication::setActiveWindow(dialog);
    // The rule combo must hold focus as the dialog opens; otherwise the keys below would not reach
    // it.
    if (QApplication::focusWidget() != dialog->findChild<QComboBox*>("cboLesionRule"))
        return nullptr;
    auto* rule = dialog->findChild<QComboBox*>("cboLesionRule");
    // Home puts the combo on index 0 (Off) whatever was chosen before, so the number of Down
    // presses alone picks the rule; for example, ruleIndex("exg") is 5, which means Home and then
    // five Downs.
    QTest::keyClick(rule, Qt::Key_Home);
    for (int k = 0; k < ruleIndex; ++k)
        QTest::keyClick(rule, Qt::Key_Down);
    // With Off chosen the limit box is disabled, so Tab and typing are skipped and the limit
    // argument is ignored.
    if (ruleIndex > 0) {
        QTest::keyClick(rule, Qt::Key_Tab);
        auto* box = dialog->findChild<QLineEdit*>("txtLesionLimit");
        // Tab from the combo has to land on the limit box, or the typing would go elsewhere.
        if (!box->hasFocus())
            return nullptr;
        typeInto(box, limit);
    }
    return dialog;
}

int ruleIndex(const QString& rule)
{
    // indexOf gives 0 to 5 in the combo's rule order, and adding one leaves 0 for Off. A name not
    // in the list gives -1 + 1 = 0, which also means Off.
    return int(QStringList{"packed", "brightness", "ngrdi", "gli", "exg", "hue"}.indexOf(rule)) + 1;
}

// The severity as skotula-measure writes dark_fraction: the shortest text
// that reads back as the same double.
QString severityWritten(std::uint64_t lesion, std::uint64_t dark, QChar separator)
{
    // With no dark pixels the fraction would be 0/0, so "0" is written instead.
    if (dark == 0)
        return QStringLiteral("0");
    // Shortest round-trip digits, with the decimal point swapped for the given separator: 1 of 4
    // gives "0,25" and 1 of 3 gives "0,3333333333333333".
    return QString::number(double(lesion) / double(dark), 'g', QLocale::FloatingPointShortest)
        .replace(u'.', separator);
}

// The severity as a person reads it: percent, two decimals, " %".
QString severityShown(std::uint64_t lesion, std::uint64_t dark, QChar separator)
{
    // Two fixed decimals, so 1 of 3 reads "33,33 %" and zero dark pixels read "0,00 %".
    const double percent = dark == 0 ? 0.0 : 100.0 * double(lesion) / double(dark);
    return QString::number(percent, 'f', 2).replace(u'.', separator) + QStringLiteral(" %");
}

// Sets the calibration slope in txtsmer and the intercept in txtusek; the tests pass decimal
// commas.
void setCalibration(WindowHarness& h, const QString& slope, const QString& intercept)
{
    h.control<QLineEdit>("txtsmer")->setText(slope);
    h.control<QLineEdit>("txtusek")->setText(intercept);
}

} // namespace

// Each slot builds its own WindowHarness and picture, so no state passes from one test to the
// next.
class TestLesions : public QObject {
    Q_OBJECT

private slots:
    void atRestTheWindowIsAsWithoutLesions();
    void dialogIsReadableAndKeyboardOnly();
    void previewCountsAndDrawsLesionsInTheirOwnColour();
    // Supplies one row per pair of main and lesion rule; QTest runs
    // calculationPaintsCountsAndCopiesLesions once for each row.
    void calculationPaintsCountsAndCopiesLesions_data();
    void calculationPaintsCountsAndCopiesLesions();
    void cancelAndOffGiveBackWhatWasThere();
    void limitThatIsNoLimitIsRefusedOnOk();
    void lesionMarkingStaysApartAndCountsAsGreenLater();
    void pictureScaleCountsPaintsAndCopiesLesions();
};

void TestLesions::atRestTheWindowIsAsWithoutLesions()
{
    WindowHarness h;
    const QImage picture = leafPicture();
    h.load(h.write(picture, "leaf.bmp"));
    main_window::MeasuringChoice* choice = h.window->measuringChoice();
    QVERIFY(!choice->lesions());
    // The entry sits right after the rules, naming its key.
    QStringList entries;
    for (QAction* entry : h.window->pictureMenu()->actions())
        entries << (entry->isSeparator() ? QString() : entry->text());
    const qsizetype lesions = entries.indexOf(QStringLiteral("Lesions\u2026"));
    QVERIFY(lesions > 0);
    QCOMPARE(entries.at(lesions - 1), QString("Hue rule"));
    QCOMPARE(choice->lesionsAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    // Images are saved only when this environment variable names a path prefix; no assertion
    // depends on them.
    if (qEnvironmentVariableIsSet("SKOTULA_LESION_SCREENSHOT")) {
        h.window->show();
        h.window->pictureMenu()->popup(h.window->mapToGlobal(QPoint(100, 20)));
        h.window->pictureMenu()->grab().save(qEnvironmentVariable("SKOTULA_LESION_SCREENSHOT") + ".menu.png");
        h.window->pictureMenu()->close();
    }

    h.calculate();
    // Without lesions the results line has 10 tab-separated fields; with lesions it has 15, as
    // checked further down.
    QCOMPARE(h.window->resultsLine().split(u'\t').size(), 10);
    QVERIFY2(h.window->statusLine()->currentMessage().startsWith("Packed colour rule. Marked "),
             qPrintable(h.window->statusLine()->currentMessage()));
    QVERIFY(!h.window->windowTitle().contains("[lesions"));
    // The window starts on the packed rule at 225, as every default comparison here assumes; the
    // lesion arguments do not matter, since only the dark count is read.
    const SlowCounts counts = slowCounts(picture, "packed", "225", "packed", "0");
    QCOMPARE(h.text("lblpixs"), QString::number(counts.dark));
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            // No shown pixel may be the lesion yellow unless that same picture pixel was already
            // that yellow, so with lesions off nothing is painted in the lesion colour.
            const QRgb shown = h.control<main_window::PictureSurface>("img")->picture().pixel(x, y) & 0xFFFFFF;
            QVERIFY(shown != (kYellow & 0xFFFFFF) || (picture.pixel(x, y) & 0xFFFFFF) == (kYellow & 0xFFFFFF));
        }
}

void TestLesions::dialogIsReadableAndKeyboardOnly()
{
    WindowHarness h;
    h.load(h.write(leafPicture(), "leaf.bmp"));
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    // The limit is typed with a decimal comma; the helper has already opened the dialog and moved
    // focus through it by keys.
    QDialog* dialog = chooseByKeyboard(h, ruleIndex("ngrdi"), "0,05");
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QString("Lesions"));
    auto* rule = dialog->findChild<QComboBox*>("cboLesionRule");
    auto* limit = dialog->findChild<QLineEdit*>("txtLesionLimit");
    auto* range = dialog->findChild<QLabel*>("lblLesionRange");
    QCOMPARE(rule->currentText(), QString("NGRDI"));
    // On Linux a combo box reads its current entry as its name and is
    // labelled by its caption.
    QCOMPARE(accessibleText(rule), QString("NGRDI"));
    // Exactly one label relation, the caption, is what a screen reader announces before the combo.
    const auto labels = QAccessible::queryAccessibleInterface(rule)->relations(QAccessible::Label);
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.constFirst().first->text(QAccessible::Name), QString("Lesion rule:"));
    QVERIFY(!accessibleText(rule, QAccessible::Description).isEmpty());
    QCOMPARE(accessibleText(limit), QString("Lesion limit, NGRDI from -1 to 1"));
    // Labels read what they show; the two captions name their controls.
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        // The caption's & only marks its mnemonic letter, so it is removed before comparing with
        // what is read aloud.
        QCOMPARE(accessibleText(label), QString(label->text()).remove(u'&'));
        QVERIFY2(!label->text().isEmpty(), qPrintable(label->objectName()));
    }
    QStringList captions;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->buddy() != nullptr)
            captions << label->text() + "->" + label->buddy()->objectName();
    // Sorted so the comparison does not depend on the order findChildren returns the labels.
    captions.sort();
    QCOMPARE(captions, (QStringList{"Lesion &limit:->txtLesionLimit", "Lesion &rule:->cboLesionRule"}));
    QCOMPARE(range->text(), QString("NGRDI (G - R) / (G + R),\nfrom -1 to 1; lesion pixels lie below the limit."));
    // Every rule's line fits the dialog as it opened.
    for (int index = 1; index <= 6; ++index) {
        rule->setCurrentIndex(index);
        for (const QString& line : range->text().split(u'\n'))
            QVERIFY2(range->fontMetrics().horizontalAdvance(line) <= range->width(), qPrintable(line));
    }
    rule->setCurrentIndex(ruleIndex("ngrdi"));
    QVERIFY(accessibleText(limit, QAccessible::Description).endsWith("NGRDI (G - R) / (G + R)"));
    // "0,5x" does not parse, so the range label shows the refusal in place of the rule's
    // description.
    typeInto(limit, "0,5x");
    QCOMPARE(range->text(), QString("Not a number from -1 to 1: no lesions in the preview."));
    // Up and Down step by the rule's bins, as in the limit box, previewed.
    typeInto(limit, "0,05");
    // Up from 0,05 steps to 0.06, and the box writes the result with a point. The lesions held by
    // the choice follow at once, before the dialog is accepted.
    QTest::keyClick(limit, Qt::Key_Up);
    QCOMPARE(limit->text(), QString("0.06"));
    QCOMPARE(h.window->measuringChoice()->lesions()->limitText, QString("0.06"));
    QTest::keyClick(limit, Qt::Key_Down);
    QTest::keyClick(limit, Qt::Key_Down);
    QCOMPARE(limit->text(), QString("0.04"));
    // Retyped so that the accepted text is the comma form, which the checks after Enter expect
    // verbatim.
    typeInto(limit, "0,05");
    if (qEnvironmentVariableIsSet("SKOTULA_LESION_SCREENSHOT")) {
        for (int k = 0; k < 3; ++k)
            h.window->zoomIn();
        h.window->grab().save(qEnvironmentVariable("SKOTULA_LESION_SCREENSHOT") + ".preview.png");
        dialog->grab().save(qEnvironmentVariable("SKOTULA_LESION_SCREENSHOT") + ".dialog.png");
    }

    // Enter keeps it: set, previewed, named in the caption.
    QTest::keyClick(limit, Qt::Key_Return);
    // Passes either when the dialog has already closed or when it has recorded acceptance.
    QVERIFY(!dialog->isVisible() || dialog->result() == QDialog::Accepted);
    const auto& lesions = h.window->measuringChoice()->lesions();
    QVERIFY(lesions);
    QCOMPARE(lesions->rule, measure::DarkRule::Ngrdi);
    QCOMPARE(lesions->limitText, QString("0,05"));
    QVERIFY(h.window->measuringChoice()->isPreviewing());
    // The title names the rule and the limit text exactly as typed, comma included.
    QVERIFY2(h.window->windowTitle().endsWith("[lesions NGRDI below 0,05]"), qPrintable(h.window->windowTitle()));

    // Opened again, it shows what is set; Off by keyboard, then Enter.
    dialog = chooseByKeyboard(h, 0, QString());
    QVERIFY(dialog);
    rule = dialog->findChild<QComboBox*>("cboLesionRule");
    QCOMPARE(rule->currentText(), QString("Off"));
    QVERIFY(!dialog->findChild<QLineEdit*>("txtLesionLimit")->isEnabled());
    QTest::keyClick(rule, Qt::Key_Return);
    QVERIFY(!h.window->measuringChoice()->lesions());
    QVERIFY(!h.window->windowTitle().contains("[lesions"));
}

void TestLesions::previewCountsAndDrawsLesionsInTheirOwnColour()
{
    WindowHarness h;
    const QImage picture = leafPicture();
    h.load(h.write(picture, "leaf.bmp"));
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    main_window::MeasuringChoice* choice = h.window->measuringChoice();
    auto* surface = h.control<main_window::PictureSurface>("img");
    QVERIFY(chooseByKeyboard(h, ruleIndex("exg"), "-12"));
    // Live while the dialog is open: counts, overlay and status line.
    SlowCounts counts = slowCounts(picture, "packed", "225", "exg", "-12");
    // Guards the picture: some dark pixels must be lesions and some must not, or the comparisons
    // below could not tell the two colours apart.
    QVERIFY(counts.lesion > 0 && counts.lesion < counts.dark);
    QCOMPARE(choice->previewDarkCount(), std::optional<std::uint64_t>(counts.dark));
    QCOMPARE(choice->previewLesionCount(), std::optional<std::uint64_t>(counts.lesion));
    QCOMPARE(h.window->statusLine()->currentMessage(),
             QStringLiteral("Preview: %1 dark, %2 lesion, severity %3")
                 .arg(counts.dark)
                 .arg(counts.lesion)
                 .arg(severityShown(counts.lesion, counts.dark, u',')));
    QCOMPARE(accessibleText(h.window->statusLine()), h.window->statusLine()->currentMessage());
    // The exact fraction is the status line's accessible description.
    QCOMPARE(QAccessible::queryAccessibleInterface(h.window->statusLine())->text(QAccessible::Description),
             QStringLiteral("Severity %1: lesion pixels / dark pixels")
                 .arg(severityWritten(counts.lesion, counts.dark, u',')));
    QVERIFY(surface->lesionPreview());

    // The drawn view: lesion pixels blended with the lesion colour, other
    // dark pixels with the dark one, light pixels bare.
    const QImage drawn = surface->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint origin = surface->contentsRect().topLeft();
    // Source-over blending with the overlay colour's own alpha; for example, alpha 128 gives a ≈
    // 0.502, so red 255 over red 0 comes to 128.
    const auto blend = [](QRgb under, QRgb over) {
        const double a = qAlpha(over) / 255.0;
        return qRgb(int(std::lround(qRed(over) * a + qRed(under) * (1 - a))),
                    int(std::lround(qGreen(over) * a + qGreen(under) * (1 - a))),
                    int(std::lround(qBlue(over) * a + qBlue(under) * (1 - a))));
    };
    // A tolerance of three per channel absorbs rounding differences between this blend and the
    // painter's.
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3
               && std::abs(qBlue(a) - qBlue(b)) <= 3;
    };
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            QRgb want = pixel;
            if (slowIsDark("packed", pixel, "225"))
                want = blend(pixel, slowIsDark("exg", pixel, "-12") ? main_window::PictureSurface::kLesionPreviewColour
                                                                     : main_window::PictureSurface::kPreviewColour);
            const QRgb got = drawn.pixel(origin + QPoint(x, y));
            QVERIFY2(near(got, want), qPrintable(QStringLiteral("at %1,%2: %3 not %4")
                                                     .arg(x)
                                                     .arg(y)
                                                     .arg(got, 0, 16)
                                                     .arg(want, 0, 16)));
        }

    // The main limit box and a region drive the same preview.
    auto* dialog = lesionDialog(h);
    // Return in the limit box accepts the dialog, so the lesions stay set while the main limit and
    // the region change below.
    QTest::keyClick(dialog->findChild<QLineEdit*>("txtLesionLimit"), Qt::Key_Return);
    typeInto(h.control<QLineEdit>("txtmez"), "200");
    // The region covers x 5 to 44 and y 3 to 32; both the limit and the region must change the
    // preview counts.
    choice->setRegion(QRect(5, 3, 40, 30));
    counts = slowCounts(picture, "packed", "200", "exg", "-12", QRect(5, 3, 40, 30));
    QCOMPARE(choice->previewDarkCount(), std::optional<std::uint64_t>(counts.dark));
    QCOMPARE(choice->previewLesionCount(), std::optional<std::uint64_t>(counts.lesion));
}

void TestLesions::calculationPaintsCountsAndCopiesLesions_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QString>("lesionRule");
    QTest::addColumn<QString>("lesionLimit");
    QTest::addColumn<QRect>("region");
    QTest::newRow("packed, ngrdi") << "packed" << "225" << "ngrdi" << "0" << QRect();
    QTest::newRow("packed, brightness") << "packed" << "225" << "brightness" << "120" << QRect();
    QTest::newRow("packed, packed") << "packed" << "225" << "packed" << "100" << QRect();
    QTest::newRow("brightness, hue") << "brightness" << "200" << "hue" << "70" << QRect();
    // A decimal-comma main limit together with a region, so pixels outside it stay unpainted and
    // uncounted.
    QTest::newRow("gli, exg, region") << "gli" << "0,3" << "exg" << "0" << QRect(10, 4, 50, 30);
    // The lesion limit is typed with a point here; the results line has to write it with a comma,
    // as converted below.
    QTest::newRow("ngrdi, gli") << "ngrdi" << "0,5" << "gli" << "0.05" << QRect();
    QTest::newRow("hue, ngrdi") << "hue" << "100" << "ngrdi" << "-0,1" << QRect();
    QTest::newRow("no lesion") << "packed" << "225" << "hue" << "0" << QRect();
}

void TestLesions::calculationPaintsCountsAndCopiesLesions()
{
    QFETCH(QString, rule);
    QFETCH(QString, limit);
    QFETCH(QString, lesionRule);
    QFETCH(QString, lesionLimit);
    QFETCH(QRect, region);
    WindowHarness h;
    const QImage picture = leafPicture();
    h.load(h.write(picture, "leaf.bmp"));
    // Listed in the same order as ruleIndex's names, so ruleIndex(rule) - 1 picks the matching
    // action.
    const char* ruleActions[] = {"actRulePacked", "actRuleBrightness", "actRuleNgrdi",
                                 "actRuleGli",    "actRuleExg",        "actRuleHue"};
    h.window->findChild<QAction*>(ruleActions[ruleIndex(rule) - 1])->trigger();
    h.control<QLineEdit>("txtmez")->setText(limit);
    if (!region.isNull())
        h.window->measuringChoice()->setRegion(region);
    // Slope 0,25 and intercept -3,5; the expected area below uses the slope alone.
    setCalibration(h, "0,25", "-3,5");
    QDialog* dialog = chooseByKeyboard(h, ruleIndex(lesionRule), lesionLimit);
    QVERIFY(dialog);
    // Return in the limit box accepts the dialog before the calculation runs.
    QTest::keyClick(dialog->findChild<QLineEdit*>("txtLesionLimit"), Qt::Key_Return);
    h.calculate();

    const SlowCounts counts = slowCounts(picture, rule, limit, lesionRule, lesionLimit, region);
    QCOMPARE(h.text("lblpixs"), QString::number(counts.dark));
    // Slope times pixels, no intercept; 0,25 mm2 a pixel is exact in two decimals.
    const QString area = QString::number(double(counts.lesion) * 0.25, 'f', 2).replace(u'.', u',');
    const QString severity = severityWritten(counts.lesion, counts.dark, u',');
    QString written = lesionLimit;
    written.replace(u'.', u',');
    // Fields 0 to 9 are those of a run without lesions; fields 10 to 14 are the lesion rule, the
    // lesion limit, the lesion pixel count, the area and the severity.
    const QStringList fields = h.window->resultsLine().split(u'\t');
    QCOMPARE(fields.size(), 15);
    QCOMPARE(fields.mid(10), (QStringList{lesionRule, written, QString::number(counts.lesion), area, severity}));
    const QString status = h.window->statusLine()->currentMessage();
    if (qEnvironmentVariableIsSet("SKOTULA_LESION_SCREENSHOT")) {
        for (int k = 0; k < 3; ++k)
            h.window->zoomIn();
        h.window->grab().save(qEnvironmentVariable("SKOTULA_LESION_SCREENSHOT") + QStringLiteral(".calculated-%1.png")
                                                                                     .arg(QTest::currentDataTag())
                                                                                     .replace(u' ', u'_'));
    }
    // The two-argument arg call fills %2 with the area and %3 with the shown severity in one go.
    QVERIFY2(status.startsWith(QStringLiteral("Lesions: %1 px, %2 mm2, severity %3 of all dark pixels. Marked pixels ")
                                   .arg(counts.lesion)
                                   .arg(area, severityShown(counts.lesion, counts.dark, u','))),
             qPrintable(status));
    // The title uses the rule's title from ruleFacts and the lesion limit as typed, not converted
    // to a comma.
    QVERIFY2(h.window->windowTitle().endsWith(
                 QStringLiteral("lesions %1 below %2]")
                     .arg(QString::fromUtf8(measure::ruleFacts(*measure::ruleFromName(lesionRule.toStdString())).title),
                          lesionLimit)),
             qPrintable(h.window->windowTitle()));
    QCOMPARE(accessibleText(h.window->statusLine()), status);

    // Lesion pixels yellow, the other dark ones the designed green.
    const QImage shown = h.control<main_window::PictureSurface>("img")->picture();
    // Dark pixels outside the region must keep the picture's own colour.
    const QRect inside = region.isNull() ? picture.rect() : region;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            QRgb want = pixel;
            if (inside.contains(x, y) && slowIsDark(rule, pixel, limit))
                want = slowIsDark(lesionRule, pixel, lesionLimit) ? kYellow : kGreen;
            QCOMPARE(shown.pixel(x, y) & 0xFFFFFF, want & 0xFFFFFF);
        }
}

void TestLesions::cancelAndOffGiveBackWhatWasThere()
{
    WindowHarness h;
    h.load(h.write(leafPicture(), "leaf.bmp"));
    main_window::MeasuringChoice* choice = h.window->measuringChoice();
    // Kept before any lesion choice, so the title can be compared after cancelling.
    const QString designedTitle = h.window->windowTitle();

    // Tried out, then Esc: no lesions, no preview, the title as it was.
    QDialog* dialog = chooseByKeyboard(h, ruleIndex("hue"), "80");
    QVERIFY(choice->lesions());
    QVERIFY(choice->isPreviewing());
    // Escape rejects the dialog and must take back everything the live preview applied.
    QTest::keyClick(dialog->findChild<QLineEdit*>("txtLesionLimit"), Qt::Key_Escape);
    QVERIFY(!choice->lesions());
    QVERIFY(!choice->isPreviewing());
    QVERIFY(!h.control<main_window::PictureSurface>("img")->preview());
    QCOMPARE(h.window->windowTitle(), designedTitle);

    // Set, then changed and cancelled: the one set before stays.
    dialog = chooseByKeyboard(h, ruleIndex("ngrdi"), "0");
    QTest::keyClick(dialog->findChild<QLineEdit*>("txtLesionLimit"), Qt::Key_Return);
    // The open dialog changes the lesions live to ExG, and rejecting it restores the NGRDI choice
    // accepted before.
    dialog = chooseByKeyboard(h, ruleIndex("exg"), "5");
    QCOMPARE(choice->lesions()->rule, measure::DarkRule::Exg);
    dialog->reject();
    QCOMPARE(choice->lesions()->rule, measure::DarkRule::Ngrdi);
    QCOMPARE(choice->lesions()->limitText, QString("0"));

    // Each rule's limit comes back as last typed for it.
    dialog = chooseByKeyboard(h, ruleIndex("hue"), "33");
    auto* rule = dialog->findChild<QComboBox*>("cboLesionRule");
    auto* limit = dialog->findChild<QLineEdit*>("txtLesionLimit");
    rule->setCurrentIndex(ruleIndex("ngrdi"));
    QCOMPARE(limit->text(), QString("0"));
    rule->setCurrentIndex(ruleIndex("hue"));
    QCOMPARE(limit->text(), QString("33"));
    // GLI was never typed in this window, so its box shows the rule's default limit.
    rule->setCurrentIndex(ruleIndex("gli"));
    QCOMPARE(limit->text(), QString::fromUtf8(measure::ruleFacts(measure::DarkRule::Gli).defaultLimit));
    dialog->reject();

    // Off: the results line and status line as without lesions.
    dialog = chooseByKeyboard(h, 0, QString());
    QTest::keyClick(dialog->findChild<QComboBox*>("cboLesionRule"), Qt::Key_Return);
    QVERIFY(!choice->lesions());
    h.calculate();
    QCOMPARE(h.window->resultsLine().split(u'\t').size(), 10);
    QVERIFY(h.window->statusLine()->currentMessage().startsWith("Packed colour rule. "));
    // The message fakes record every message box, and none may have appeared.
    QCOMPARE(h.fakes.messages.texts(), QStringList());
}

void TestLesions::limitThatIsNoLimitIsRefusedOnOk()
{
    WindowHarness h;
    h.load(h.write(leafPicture(), "leaf.bmp"));
    // 2 lies outside GLI's -1 to 1, so nothing is applied or previewed while it sits in the box.
    QDialog* dialog = chooseByKeyboard(h, ruleIndex("gli"), "2");
    QVERIFY(!h.window->measuringChoice()->lesions());
    QVERIFY(!h.control<main_window::PictureSurface>("img")->lesionPreview());
    QTest::keyClick(dialog->findChild<QLineEdit*>("txtLesionLimit"), Qt::Key_Return);
    // Enter brings exactly one message, and the dialog stays open as the one on show, with nothing
    // set.
    QCOMPARE(h.fakes.messages.texts().size(), 1);
    QVERIFY2(h.fakes.messages.texts().constFirst().contains("is not a number from -1 to 1 for the GLI rule"),
             qPrintable(h.fakes.messages.texts().constFirst()));
    QVERIFY(dialog->isVisible() || dialog->result() != QDialog::Accepted);
    QVERIFY(lesionDialog(h) == dialog);
    QVERIFY(!h.window->measuringChoice()->lesions());
}

void TestLesions::lesionMarkingStaysApartAndCountsAsGreenLater()
{
    WindowHarness h;
    const QImage picture = leafPicture();
    h.load(h.write(picture, "leaf.bmp"));
    QDialog* dialog = chooseByKeyboard(h, ruleIndex("ngrdi"), "0");
    QTest::keyClick(dialog->findChild<QLineEdit*>("txtLesionLimit"), Qt::Key_Return);
    h.calculate();
    auto* surface = h.control<main_window::PictureSurface>("img");
    const auto pixelAt = [surface](int x, int y) { return surface->picture().pixel(x, y) & 0xFFFFFF; };

    // Magenta marking: the dark pixels change, the lesion pixels stay yellow.
    h.window->setMarkingColour(255 + 65536 * 255);
    // A copy with every dark pixel turned to the designed green, modelling what the next
    // calculation reads from a marked picture.
    QImage marked = picture;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            QRgb want = pixel;
            if (slowIsDark("packed", pixel, "225")) {
                want = slowIsDark("ngrdi", pixel, "0") ? kYellow : kMagenta;
                marked.setPixel(x, y, kGreen);
            }
            QCOMPARE(pixelAt(x, y), want & 0xFFFFFF);
        }

    // The next calculation counts every marked pixel as the designed green,
    // whatever colour it shows (lesions included), and so does the preview
    // before it: by brightness at 100 the green (75) is dark, the magenta
    // (105) and the yellow (226) would be light.
    h.window->findChild<QAction*>("actRuleBrightness")->trigger();
    typeInto(h.control<QLineEdit>("txtmez"), "100");
    const SlowCounts again = slowCounts(marked, "brightness", "100", "ngrdi", "0");
    main_window::MeasuringChoice* choice = h.window->measuringChoice();
    QCOMPARE(choice->previewDarkCount(), std::optional<std::uint64_t>(again.dark));
    QCOMPARE(choice->previewLesionCount(), std::optional<std::uint64_t>(again.lesion));
    // The status line keeps to its two lines.
    const QString preview = h.window->statusLine()->currentMessage();
    // The green's brightness of 75 counts as dark only for limits from 76 up, the value the status
    // line names.
    QVERIFY2(preview.endsWith("Marked pixels are dark from limit 76; F5 unmarks."), qPrintable(preview));
    if (qEnvironmentVariableIsSet("SKOTULA_LESION_SCREENSHOT"))
        h.window->grab().save(qEnvironmentVariable("SKOTULA_LESION_SCREENSHOT") + ".marked-preview.png");
    // The drawn overlay too: a marked pixel is covered as the green is.
    const QImage drawn = surface->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint origin = surface->contentsRect().topLeft();
    // Each marked pixel must be drawn differently from the shown picture, which means the preview
    // overlay covers it.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (marked.pixel(x, y) == kGreen)
                QVERIFY2(drawn.pixel(origin + QPoint(x, y)) != surface->picture().pixel(x, y),
                         qPrintable(QStringLiteral("%1,%2 bare").arg(x).arg(y)));
    // Without lesions the histogram gives the count: the same.
    QDialog* off = chooseByKeyboard(h, 0, QString());
    QTest::keyClick(off->findChild<QComboBox*>("cboLesionRule"), Qt::Key_Return);
    QCOMPARE(choice->previewDarkCount(), std::optional<std::uint64_t>(again.dark));
    off = chooseByKeyboard(h, ruleIndex("ngrdi"), "0");
    QTest::keyClick(off->findChild<QLineEdit*>("txtLesionLimit"), Qt::Key_Return);
    h.calculate();
    QCOMPARE(h.text("lblpixs"), QString::number(again.dark));
    // Field 12 is the lesion pixel count.
    QCOMPARE(h.window->resultsLine().split(u'\t').value(12), QString::number(again.lesion));
}

void TestLesions::pictureScaleCountsPaintsAndCopiesLesions()
{
    WindowHarness h;
    const QImage picture = [] {
        QImage leaf = leafPicture();
        leaf.setDotsPerMeterX(10000); // 254 dpi: 0,01 mm2 a pixel
        leaf.setDotsPerMeterY(10000);
        return leaf;
    }();
    h.load(h.write(picture, "leaf.bmp"));
    // With the scale combo at index 1, the expected area below uses the picture's own 0,01 mm2 a
    // pixel.
    h.control<QComboBox>("cboscale")->setCurrentIndex(1);
    QDialog* dialog = chooseByKeyboard(h, ruleIndex("brightness"), "110");
    QTest::keyClick(dialog->findChild<QLineEdit*>("txtLesionLimit"), Qt::Key_Return);
    h.calculate();
    // No message box may appear, so the picture's scale was taken without complaint.
    QVERIFY2(h.fakes.messages.texts().isEmpty(), qPrintable(h.fakes.messages.texts().join(u'\n')));

    const SlowCounts counts = slowCounts(picture, "packed", "225", "brightness", "110");
    QVERIFY(counts.lesion > 0);
    QCOMPARE(h.text("lblpixs"), QString::number(counts.dark));
    // The picture's 0,01 mm2 a pixel times the lesion pixels, exact in two decimals.
    const QString area = QString::number(double(counts.lesion) / 100.0, 'f', 2).replace(u'.', u',');
    const QString severity = severityWritten(counts.lesion, counts.dark, u',');
    const QStringList fields = h.window->resultsLine().split(u'\t');
    QCOMPARE(fields.size(), 15);
    // The lesion limit is written as typed, since "110" has no decimal separator to convert.
    QCOMPARE(fields.mid(10),
             (QStringList{"brightness", "110", QString::number(counts.lesion), area, severity}));
    const QString status = h.window->statusLine()->currentMessage();
    QVERIFY2(status.startsWith(QStringLiteral("Lesions: %1 px, %2 mm2, severity %3 of all dark pixels. Marked pixels ")
                                   .arg(counts.lesion)
                                   .arg(area, severityShown(counts.lesion, counts.dark, u','))),
             qPrintable(status));
    QCOMPARE(accessibleText(h.window->statusLine()), status);
    if (qEnvironmentVariableIsSet("SKOTULA_LESION_SCREENSHOT")) {
        for (int k = 0; k < 3; ++k)
            h.window->zoomIn();
        h.window->grab().save(qEnvironmentVariable("SKOTULA_LESION_SCREENSHOT") + QStringLiteral(".dpi.png"));
    }

    // Lesion pixels yellow, the other dark ones the designed green.
    const QImage shown = h.control<main_window::PictureSurface>("img")->picture();
    // No region was set, so every dark pixel in the picture is painted, either yellow or green.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            QRgb want = pixel;
            if (slowIsDark("packed", pixel, "225"))
                want = slowIsDark("brightness", pixel, "110") ? kYellow : kGreen;
            QCOMPARE(shown.pixel(x, y) & 0xFFFFFF, want & 0xFFFFFF);
        }
}

QTEST_MAIN(TestLesions)
#include "test_lesions.moc"
