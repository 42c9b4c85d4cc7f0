// The window from the keyboard and towards a spreadsheet: a visible focus
// on the controls whose style draws none, Enter pressing the focused
// button, results selectable, and "Copy results" as one tab-separated line.

#include "main_window/measuring_choice.h"
#include "main_window/picture_menu.h"
#include "tests/platform/fakes/gradient_picture.h"
#include "window_harness.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

namespace {

// The pixels of `control` as it shows on screen now.
QImage shown(QWidget* control)
{
    return control->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QWidget* focusTarget(WindowHarness& h, const QString& name)
{
    return h.control(name.toLatin1().constData());
}

} // namespace

class TestKeyboardAndCopying : public QObject {
    Q_OBJECT

private slots:
    void focusIsMarkedAndGoesWithoutATrace_data();
    void focusIsMarkedAndGoesWithoutATrace();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void resultsAreSelectableWithTheMouse();
    void copyResultsGivesOneLineForASpreadsheet();
    void copiedLineHasOneDecimalSignAndSaysWhatWasMeasured_data();
    void copiedLineHasOneDecimalSignAndSaysWhatWasMeasured();
};

void TestKeyboardAndCopying::focusIsMarkedAndGoesWithoutATrace_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("largePicture"); // scroll bars take the focus only when enabled

    QTest::newRow("picture view") << "pic" << false;
    QTest::newRow("picture") << "img" << false;
    QTest::newRow("vertical scroll bar") << "vscroll" << true;
    QTest::newRow("horizontal scroll bar") << "hscroll" << true;
}

// With the focus from the keyboard the control's edge turns the highlight
// colour; once the focus moves on, the control looks exactly as it did
// before. A click's focus, or the window's own at start, draws no mark.
void TestKeyboardAndCopying::focusIsMarkedAndGoesWithoutATrace()
{
    QFETCH(QString, name);
    QFETCH(bool, largePicture);

    WindowHarness h;
    h.load(h.write(gradientPicture(largePicture ? 900 : 40, largePicture ? 700 : 30), "leaf.bmp"));
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    QApplication::setActiveWindow(h.window.get());
    QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
    QWidget* control = focusTarget(h, name);
    QWidget* elsewhere = h.control("txtmez");

    elsewhere->setFocus(Qt::TabFocusReason);
    QVERIFY(!control->hasFocus());
    const QImage before = shown(control);
    control->setFocus(Qt::MouseFocusReason);
    QVERIFY(control->hasFocus());
    QCOMPARE(shown(control), before);
    elsewhere->setFocus(Qt::TabFocusReason);

    control->setFocus(Qt::TabFocusReason);
    QVERIFY(control->hasFocus());
    const QImage focused = shown(control);
    const QColor highlight = control->palette().color(QPalette::Active, QPalette::Highlight);
    // The mark runs round the visible part, two pixels wide: solid, or
    // dashed on the picture inside the view.
    QRect visible = control->visibleRegion().boundingRect();
    if (visible.isEmpty())
        visible = control->rect();
    QCOMPARE(QColor(focused.pixel(visible.topLeft())), highlight);
    QCOMPARE(QColor(focused.pixel(visible.topLeft() + QPoint(1, 1))), highlight);
    for (const int y : {visible.top(), visible.top() + 1, visible.bottom() - 1, visible.bottom()}) {
        int marked = 0;
        for (int x = visible.left(); x <= visible.right(); ++x)
            marked += QColor(focused.pixel(x, y)) == highlight;
        QVERIFY2(marked * 2 >= visible.width(), qPrintable(QString::number(y)));
    }
    for (const int x : {visible.left(), visible.right()}) {
        int marked = 0;
        for (int y = visible.top(); y <= visible.bottom(); ++y)
            marked += QColor(focused.pixel(x, y)) == highlight;
        QVERIFY2(marked * 2 >= visible.height(), qPrintable(QString::number(x)));
    }
    QVERIFY(focused != before);

    // Another window and back: still marked.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QApplication::setActiveWindow(h.window.get());
    QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
    QVERIFY(control->hasFocus());
    QCOMPARE(shown(control), focused);

    elsewhere->setFocus(Qt::TabFocusReason);
    QCOMPARE(shown(control), before);
}

void TestKeyboardAndCopying::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Qt::Key>("key");

    for (const char* button : {"Command1", "butgo", "Command2", "butfit"}) {
        QTest::newRow(QByteArray(button).append(" Return").constData()) << button << Qt::Key_Return;
        QTest::newRow(QByteArray(button).append(" Enter").constData()) << button << Qt::Key_Enter;
        QTest::newRow(QByteArray(button).append(" Space").constData()) << button << Qt::Key_Space;
    }
}

void TestKeyboardAndCopying::enterPressesTheFocusedButton()
{
    QFETCH(QString, name);
    QFETCH(Qt::Key, key);

    WindowHarness h;
    h.load(h.write(gradientPicture(20, 10), "leaf.bmp"));
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    if (name == "butfit")
        QTest::keyRelease(h.window.get(), Qt::Key_G);
    auto* button = qobject_cast<QPushButton*>(focusTarget(h, name));
    QVERIFY(button && button->isEnabled() && button->isVisibleTo(h.window.get()));
    const bool wasDefault = button->isDefault() || button->autoDefault();
    int presses = 0;
    // Pressed, not run: the About window and the fit dialog are modal.
    QObject::disconnect(button, &QPushButton::clicked, nullptr, nullptr);
    connect(button, &QPushButton::clicked, [&presses] { ++presses; });
    button->setFocus();
    QTest::keyClick(button, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(presses, 1);
    // It still looks like the plain button it was.
    QCOMPARE(button->isDefault() || button->autoDefault(), wasDefault);
}

void TestKeyboardAndCopying::resultsAreSelectableWithTheMouse()
{
    WindowHarness h;
    h.load(h.write(gradientPicture(20, 10), "leaf.bmp"));
    h.calculate();
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    QApplication::setActiveWindow(h.window.get());
    QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
    h.control("pic")->setFocus();
    for (const char* name : {"lblplocha", "lblflek", "lblpixs"}) {
        auto* result = h.control<QLabel>(name);
        QVERIFY(result->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(result->focusPolicy(), Qt::NoFocus);
        // Dragged across with the mouse, the whole number is selected.
        const int middle = result->height() / 2;
        QTest::mousePress(result, Qt::LeftButton, Qt::NoModifier, QPoint(1, middle));
        QTest::mouseMove(result, QPoint(result->width() - 1, middle));
        QTest::mouseRelease(result, Qt::LeftButton, Qt::NoModifier, QPoint(result->width() - 1, middle));
        QCOMPARE(result->selectedText(), result->text());
        // Ctrl+C copies it, wherever the focus is, which stays where it was.
        QApplication::clipboard()->clear();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), result->text());
        QCOMPARE(QApplication::focusWidget(), h.control("pic"));
    }
    // A text box with the focus copies its own selection.
    auto* limit = h.control<QLineEdit>("txtmez");
    limit->setFocus();
    limit->setText("123");
    limit->selectAll();
    QTest::keyClick(limit, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString("123"));
}

void TestKeyboardAndCopying::copyResultsGivesOneLineForASpreadsheet()
{
    WindowHarness h('.');
    QAction* copy = h.window->copyResultsAction();
    QVERIFY(copy);
    QCOMPARE(copy->text(), QString("Copy results"));
    QVERIFY(!copy->isEnabled());

    // Half the picture black: 100 dark pixels of 200.
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(Qt::white);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 20; ++x)
            picture.setPixel(x, y, qRgb(0, 0, 0));
    const QString path = h.write(picture, "half.bmp");
    h.load(path);
    QVERIFY(!copy->isEnabled());
    h.control<QLineEdit>("txtmez")->setText("100");
    h.control<QLineEdit>("txtsmer")->setText("0.5");
    h.control<QLineEdit>("txtusek")->setText("-1");
    h.calculate();
    QVERIFY(copy->isEnabled());
    // The texts of the calculation, even when the boxes changed since.
    h.control<QLineEdit>("txtmez")->setText("200");

    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    QApplication::clipboard()->clear();
    h.control("pic")->setFocus();
    QTest::keyClick(h.control("pic"), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    // area = slope * pixels + intercept: 0.5 * 200 - 1 and 0.5 * 100 - 1.
    const QString expected = path + "\t100\t0.5\t-1\t99.00\t49.00\t100\tpacked\t\tunmarked";
    QCOMPARE(QApplication::clipboard()->text(), expected);
    QCOMPARE(h.window->resultsLine(), expected);

    // The picture's menu offers it too, named with its keys.
    auto* menu = h.window->findChild<main_window::PictureMenu*>();
    QVERIFY(menu && menu->actions().contains(copy));
    QVERIFY(copy->isShortcutVisibleInContextMenu());
    QApplication::clipboard()->clear();
    menu->actions().at(menu->actions().indexOf(copy))->trigger();
    QCOMPARE(QApplication::clipboard()->text(), expected);

    // A new picture's results are "unknown": nothing to copy.
    h.load(path);
    QVERIFY(!copy->isEnabled());
    QVERIFY(h.window->resultsLine().isEmpty());
}

void TestKeyboardAndCopying::copiedLineHasOneDecimalSignAndSaysWhatWasMeasured_data()
{
    QTest::addColumn<char>("separator");
    QTest::addColumn<QString>("slope");
    QTest::addColumn<QString>("intercept");
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<bool>("brightness");
    QTest::addColumn<int>("calculations");
    QTest::addColumn<QString>("expected"); // after the file's name

    QTest::newRow("comma locale") << ',' << "0,5" << "-1" << "100" << QRect() << false << 1
                                  << "100\t0,5\t-1\t99,00\t49,00\t100\tpacked\t\tunmarked";
    // calib.cfg keeps the design's "0,062166" form; a dot locale reads it too.
    QTest::newRow("dot locale, comma texts") << '.' << "0,5" << "-1,5" << "100.5" << QRect() << false << 1
                                             << "100.5\t0.5\t-1.5\t98.50\t48.50\t100\tpacked\t\tunmarked";
    QTest::newRow("comma locale, dot texts") << ',' << " 0.5 " << "-1.5" << "100.5abc" << QRect() << false << 1
                                             << "100,5\t0,5\t-1,5\t98,50\t48,50\t100\tpacked\t\tunmarked";
    // The region: 10 x 4 pixels from (2, 1), all dark; counted again on
    // the marked picture.
    QTest::newRow("region, brightness, marked") << ',' << "0,5" << "-1" << "100" << QRect(2, 1, 10, 4) << true << 2
                                                << "100\t0,5\t-1\t19,00\t19,00\t40\tbrightness\t2;1;10;4\tmarked";
}

// A spreadsheet in the user's locale reads every number of the line: all
// with the decimal sign the results show, the calibration texts converted;
// the rule, the region (semicolons, never read as one grouped number) and
// whether the picture was already marked follow.
void TestKeyboardAndCopying::copiedLineHasOneDecimalSignAndSaysWhatWasMeasured()
{
    QFETCH(char, separator);
    QFETCH(QString, slope);
    QFETCH(QString, intercept);
    QFETCH(QString, limit);
    QFETCH(QRect, region);
    QFETCH(bool, brightness);
    QFETCH(int, calculations);
    QFETCH(QString, expected);

    WindowHarness h(separator);
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(Qt::white);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 20; ++x)
            picture.setPixel(x, y, qRgb(0, 0, 0));
    const QString path = h.write(picture, "half.bmp");
    h.load(path);
    h.control<QLineEdit>("txtmez")->setText(limit);
    h.control<QLineEdit>("txtsmer")->setText(slope);
    h.control<QLineEdit>("txtusek")->setText(intercept);
    if (brightness)
        h.window->findChild<QAction*>("actRuleBrightness")->trigger();
    if (!region.isNull())
        h.window->measuringChoice()->setRegion(region);
    for (int i = 0; i < calculations; ++i)
        h.calculate();
    QCOMPARE(h.window->resultsLine(), path + u'\t' + expected);
    QCOMPARE(h.window->resultsLine().count(u'\t'), 9);
}

QTEST_MAIN(TestKeyboardAndCopying)
#include "test_keyboard_and_copying.moc"
