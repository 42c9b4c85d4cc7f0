// The About window as the user reaches it: the main window's "About" button.

#include "tests/about_window/modal_about.h"
#include "tests/main_window/window_harness.h"

#include <QPushButton>

// Drives the About window the way a user reaches it, through a shown main window in a
// WindowHarness, and checks it is modal over that window, parented to it, shows the expected texts
// and is freed once closed.
class AboutFromMainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void aboutButtonOpensIt_data();
    void aboutButtonOpensIt();
    void secondClickOpensAFreshOneWithTheSameTexts();
};

namespace {

// The click goes to the control named "Command2"; openAndClose runs `close` on the About window
// that opens, and the SeenAbout it returns is what every check below reads.
SeenAbout clickAbout(WindowHarness& h, const std::function<void(QWidget*)>& close)
{
    return openAndClose([&h] { QTest::mouseClick(h.control("Command2"), Qt::LeftButton); }, close);
}

} // namespace

// One row for each closing way that addCloseRows supplies, so each way is tested from the real
// button.
void AboutFromMainWindowTest::aboutButtonOpensIt_data()
{
    addCloseRows();
}

void AboutFromMainWindowTest::aboutButtonOpensIt()
{
    QFETCH(CloseBy, way);
    WindowHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
    // Makes sure "Command2" really is the About button before it is clicked, so a renamed or moved
    // control fails here rather than in the checks below.
    QCOMPARE(h.control<QPushButton>("Command2")->text(), QStringLiteral("About"));

    // Only known inside the close callback, while About is still up; afterwards there is no modal
    // widget left to compare.
    bool mainWindowBlocked = false;
    // Blocked means the modal widget is this About window and the main window is not active but
    // still visible.
    const SeenAbout seen = clickAbout(h, [&](QWidget* about) {
        // Modal: the main window takes no input while About is up.
        mainWindowBlocked = QApplication::activeModalWidget() == about
                            && QApplication::activeWindow() != h.window.get()
                            && h.window->testAttribute(Qt::WA_WState_Visible);
        closeAbout(about, way);
    });

    QVERIFY2(seen.opened, "the About window did not close the way asked");
    QVERIFY(seen.modal);
    QVERIFY(mainWindowBlocked);
    QCOMPARE(seen.parent.data(), h.window.get());
    QCOMPARE(seen.caption, QStringLiteral("About skotula"));
    QCOMPARE(seen.title, QStringLiteral("skotula"));
    QCOMPARE(seen.version, QStringLiteral("Version 1.0.0"));
    QCOMPARE(seen.description, QStringLiteral("Determination of dark area."));
    QCOMPARE(seen.focused, QStringLiteral("cmdOK"));
    // A null window after closing means the About window was deleted, not merely hidden.
    QVERIFY2(seen.window.isNull(), "the closed About window was not freed");
    QVERIFY(!QApplication::activeModalWidget());
    // Nothing else happened on the way: no message, no open dialog.
    QVERIFY(h.fakes.messages.shown.isEmpty());
    QVERIFY(h.fakes.openDialog.requests.isEmpty());
}

// Two clicks in a row, each closed with Escape: the first window must be gone and a second one
// open with the same texts.
void AboutFromMainWindowTest::secondClickOpensAFreshOneWithTheSameTexts()
{
    WindowHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
    const auto pressEsc = [](QWidget* about) { pressOnFocus(about, Qt::Key_Escape); };

    const SeenAbout first = clickAbout(h, pressEsc);
    const SeenAbout second = clickAbout(h, pressEsc);

    QVERIFY(first.opened);
    QVERIFY(second.opened);
    QVERIFY(first.window.isNull());
    QVERIFY(second.window.isNull());
    // The same expected texts for both openings.
    for (const SeenAbout* seen : {&first, &second}) {
        QCOMPARE(seen->caption, QStringLiteral("About skotula"));
        QCOMPARE(seen->title, QStringLiteral("skotula"));
        QCOMPARE(seen->version, QStringLiteral("Version 1.0.0"));
        QCOMPARE(seen->description, QStringLiteral("Determination of dark area."));
        QCOMPARE(seen->focused, QStringLiteral("cmdOK"));
    }
}

QTEST_MAIN(AboutFromMainWindowTest)
#include "about_from_main_window_test.moc"
