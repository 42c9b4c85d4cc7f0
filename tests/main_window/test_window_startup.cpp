// The window as it stands right after start-up: controls, places, texts that
// fit, tab order, focus, and keys reaching the window first.

#include "window_harness.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>

#include <tuple>

// The _data slots feed rows to the slots with the same name but without _data, and QTest runs each
// row as a separate case.
class TestWindowStartup : public QObject {
    Q_OBJECT

private slots:
    void startsWithNothingToCalculate();
    void controlsSitWhereTheyWereDrawn_data();
    void controlsSitWhereTheyWereDrawn();
    void pictureViewCoversTheCalibrationPanel();
    void everyTextFitsItsControl();
    void tabVisitsTheEnabledControlsInOrder_data();
    void tabVisitsTheEnabledControlsInOrder();
    void keyReleasesReachTheWindowOnce();
};

// The defaults at start-up: nothing loaded, results "unknown", an empty gauge, limit 225, and a
// slope and an intercept written with a decimal comma.
void TestWindowStartup::startsWithNothingToCalculate()
{
    WindowHarness h;
    QCOMPARE(h.window->windowTitle(), QString("Skotula"));
    QVERIFY(!h.control("butgo")->isEnabled());
    QVERIFY(!h.control("vscroll")->isEnabled());
    QVERIFY(!h.control("hscroll")->isEnabled());
    for (const char* result : {"lblplocha", "lblflek", "lblpixs"})
        QCOMPARE(h.text(result), QString("unknown"));
    QCOMPARE(h.control<QProgressBar>("gauge")->value(), 0);
    QCOMPARE(h.control<QLineEdit>("txtmez")->text(), QString("225"));
    QCOMPARE(h.control<QLineEdit>("txtsmer")->text(), QString("0,062166"));
    QCOMPARE(h.control<QLineEdit>("txtusek")->text(), QString("-2,045003"));
    QVERIFY(h.window->loadedFile().isEmpty());
    QVERIFY(!h.window->limitColor().has_value());
    QVERIFY(!h.window->isCalibrationChanged());
    QVERIFY(h.fakes.openDialog.requests.isEmpty());
    QVERIFY(h.fakes.messages.shown.isEmpty());

    // Fixed size: it cannot be dragged larger or smaller.
    QCOMPARE(h.window->minimumSize(), QSize(585, 412));
    // A minimum and maximum that are equal fix the size, yet the minimize, maximize and close
    // hints are all still required.
    QCOMPARE(h.window->maximumSize(), QSize(585, 412));
    QVERIFY(h.window->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(h.window->windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY(h.window->windowFlags() & Qt::WindowCloseButtonHint);

    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    // Once the window is shown, the focus starts on the picture view.
    QCOMPARE(h.window->focusWidget(), h.control("pic"));
}

void TestWindowStartup::controlsSitWhereTheyWereDrawn_data()
{
    QTest::addColumn<QString>("name");
    // At 15 twips a pixel, for example, x = 472 is 7080 twips.
    QTest::addColumn<QRect>("geometry"); // pixels, 15 twips each

    QTest::newRow("Command1") << "Command1" << QRect(472, 8, 105, 33);
    QTest::newRow("butgo") << "butgo" << QRect(472, 48, 105, 33);
    QTest::newRow("lblplocha") << "lblplocha" << QRect(480, 112, 73, 17);
    QTest::newRow("Label3") << "Label3" << QRect(560, 112, 25, 17);
    QTest::newRow("Command2") << "Command2" << QRect(480, 280, 97, 33);
    QTest::newRow("Label5") << "Label5" << QRect(472, 344, 105, 17);
    QTest::newRow("txtmez") << "txtmez" << QRect(512, 360, 65, 19);
    QTest::newRow("pic") << "pic" << QRect(8, 8, 441, 329);
    // The scroll bars flush against the view's right and bottom edges.
    QTest::newRow("vscroll") << "vscroll" << QRect(449, 8, 17, 329);
    // The bars touch the view: 8 + 441 = 449 for vscroll's left edge and 8 + 329 = 337 for
    // hscroll's top edge.
    QTest::newRow("hscroll") << "hscroll" << QRect(8, 337, 441, 17);
    QTest::newRow("gauge") << "gauge" << QRect(8, 360, 441, 17);
    QTest::newRow("lbl") << "lbl" << QRect(8, 384, 377, 17);
    QTest::newRow("Label7") << "Label7" << QRect(96, 152, 33, 17);
    QTest::newRow("txtsmer") << "txtsmer" << QRect(136, 152, 81, 19);
    QTest::newRow("Label8") << "Label8" << QRect(224, 152, 49, 17);
    QTest::newRow("txtusek") << "txtusek" << QRect(280, 152, 81, 19);
}

void TestWindowStartup::controlsSitWhereTheyWereDrawn()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    WindowHarness h;
    // The control is looked up by object name, so a renamed control fails the QVERIFY instead of
    // crashing.
    QWidget* control = h.window->findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->geometry(), geometry);
}

void TestWindowStartup::pictureViewCoversTheCalibrationPanel()
{
    WindowHarness h;
    QWidget* view = h.control("pic");
    QWidget* surface = h.control("img");
    // img sits inside pic's frame and fills the area inside it.
    QVERIFY(view->isAncestorOf(surface));
    QCOMPARE(surface->pos(), QPoint(0, 0));
    // 437 x 325 is pic less 2 pixels of frame on each side, which is why the surface's origin maps
    // to (2, 2) in pic.
    QCOMPARE(surface->size(), QSize(441 - 4, 329 - 4));
    QCOMPARE(surface->mapTo(view, QPoint(0, 0)), QPoint(2, 2));

    // These controls are children of the window and not hidden, yet childAt at their centres finds
    // pic or one of its children; for example txtsmer's centre (176, 161) lies inside pic's 8..449
    // x 8..337, so the view is stacked above them.
    for (const char* name : {"Label7", "txtsmer", "Label8", "txtusek"}) {
        QWidget* panelControl = h.control(name);
        QCOMPARE(panelControl->parentWidget(), h.window.get());
        QVERIFY(!panelControl->isHidden());
        QWidget* onTop = h.window->childAt(panelControl->geometry().center());
        QVERIFY2(onTop == view || view->isAncestorOf(onTop), name);
    }
}

void TestWindowStartup::everyTextFitsItsControl()
{
    WindowHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));

    // Each label is checked in turn.
    for (QLabel* label : h.window->findChildren<QLabel*>()) {
        const QFontMetrics metrics(label->font());
        // "unknown" is replaced by results; those of a 24-megapixel photo
        // under the usual calibration must fit too.
        const QStringList texts = label->text() == "unknown"
                                      ? QStringList{"unknown", "-12345,67", "1491982,31", "24000000"}
                                      : QStringList{label->text()};
        for (const QString& text : texts) {
            // Width is checked against contentsRect, which leaves out margins and frame, and
            // height against the whole label.
            const QSize needed = metrics.size(Qt::TextSingleLine, text);
            QVERIFY2(needed.width() <= label->contentsRect().width() && needed.height() <= label->height(),
                     qPrintable(QString("%1 cuts \"%2\" (%3 x %4 in %5 x %6)")
                                    .arg(label->objectName(), text)
                                    .arg(needed.width())
                                    .arg(needed.height())
                                    .arg(label->contentsRect().width())
                                    .arg(label->height())));
        }
    }
    for (QPushButton* button : h.window->findChildren<QPushButton*>()) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // sizeFromContents adds the style's padding and frame to the text size; TextShowMnemonic
        // measures an & marker as the underline it becomes, not as a character.
        const QSize needed = button->style()->sizeFromContents(
            QStyle::CT_PushButton, &option, button->fontMetrics().size(Qt::TextShowMnemonic, button->text()),
            button);
        QVERIFY2(needed.width() <= button->width(), qPrintable(button->objectName()));
    }
    for (QLineEdit* box : h.window->findChildren<QLineEdit*>()) {
        // Room for a line of text inside the frame: the edit scrolls sideways
        // but never shows half a line.
        const int textHeight = box->fontMetrics().height();
        // The 4 extra pixels leave room for the frame above and below one line of text.
        QVERIFY2(textHeight + 4 <= box->height(), qPrintable(box->objectName()));
    }
}

void TestWindowStartup::tabVisitsTheEnabledControlsInOrder_data()
{
    // 900 x 700 is larger than the 437 x 325 inner area in both directions, which enables both
    // scroll bars.
    QTest::addColumn<bool>("loaded"); // a picture larger than the view both ways
    QTest::addColumn<QStringList>("expected");

    // Disabled scroll bars and butgo are passed over; the calibration texts
    // take the focus though the view covers them.
    QTest::newRow("at start-up") << false
                                 << QStringList{"Command1", "img", "txtmez", "Command2", "txtsmer", "txtusek", "pic"};
    QTest::newRow("everything enabled")
        << true
        << QStringList{"Command1", "img",      "vscroll", "hscroll", "butgo", "txtmez",
                       "Command2", "txtsmer", "txtusek", "pic"};
}

void TestWindowStartup::tabVisitsTheEnabledControlsInOrder()
{
    QFETCH(bool, loaded);
    QFETCH(QStringList, expected);

    WindowHarness h;
    if (loaded) {
        QImage picture(900, 700, QImage::Format_RGB32);
        picture.fill(Qt::gray);
        h.load(h.write(picture, "large.bmp"));
        QVERIFY(h.control("vscroll")->isEnabled() && h.control("hscroll")->isEnabled());
    }
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    // pic ends each expected list, so starting there makes one Tab press per entry go round the
    // whole chain once and land on pic again.
    h.control("pic")->setFocus();
    QCOMPARE(h.window->focusWidget(), h.control("pic"));

    QStringList visited;
    for (int i = 0; i < expected.size(); ++i) {
        // Each press goes to whatever holds the focus now, so the walk follows the real focus
        // chain rather than a fixed list.
        QTest::keyClick(h.window->focusWidget(), Qt::Key_Tab);
        visited << h.window->focusWidget()->objectName();
    }
    QCOMPARE(visited, expected);
}

void TestWindowStartup::keyReleasesReachTheWindowOnce()
{
    WindowHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    // Each entry keeps the key, its modifiers and the auto-repeat flag of one release.
    QList<std::tuple<int, Qt::KeyboardModifiers, bool>> released;
    connect(h.window.get(), &main_window::MainWindow::keyReleasedAnywhere, this,
            [&](int key, Qt::KeyboardModifiers modifiers, bool autoRepeat) {
                // QTest releases the modifier keys after the key itself.
                if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt)
                    released << std::make_tuple(key, modifiers, autoRepeat);
            });
    auto* limit = h.control<QLineEdit>("txtmez");

    // The line edit ignores a release, so Qt passes it on to the parents;
    // the window must still hear of it once, and the edit must still get it.
    limit->setFocus();
    const auto modifiers = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
    // After the modifier releases are dropped, one Ctrl+Alt+Shift+G release leaves a single entry
    // carrying all three modifiers.
    QTest::keyRelease(limit, Qt::Key_G, modifiers);
    QCOMPARE(released.size(), 1);
    QCOMPARE(std::get<0>(released.at(0)), int(Qt::Key_G));
    QCOMPARE(std::get<1>(released.at(0)), modifiers);
    QCOMPARE(std::get<2>(released.at(0)), false);

    // A release on the picture view is heard too, adding exactly one more entry.
    QTest::keyRelease(h.control("pic"), Qt::Key_G);
    QCOMPARE(released.size(), 2);

    // Through the window system too, as a real key arrives.
    QTest::keyRelease(h.window->windowHandle(), Qt::Key_A);
    // A release sent to the window handle goes the way a real key takes through the platform, and
    // it too adds exactly one entry.
    QCOMPARE(released.size(), 3);
    QCOMPARE(std::get<0>(released.at(2)), int(Qt::Key_A));

    // Keys of other windows are theirs.
    QWidget other;
    // other has no parent, so its release must not reach this window's signal.
    QTest::keyRelease(&other, Qt::Key_G);
    QCOMPARE(released.size(), 3);
}

QTEST_MAIN(TestWindowStartup)
#include "test_window_startup.moc"
