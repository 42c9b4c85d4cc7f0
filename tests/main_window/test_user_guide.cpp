// "User guide" (F1): the window opens the guide's first page in the
// desktop's browser through the platform's browser service.

#include "window_harness.h"

#include "main_window/picture_menu.h"
#include "platform/qt_browser.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

// Each slot builds its own window, so no state carries from one to the next except the process
// environment, which the first slot sets and clears.
class TestUserGuide : public QObject {
    Q_OBJECT

private slots:
    void f1OpensTheBuiltGuideInTheBrowserNamedByBrowser();
    void theEntryIsInThePictureMenuAndReadable();
    void aMissingGuideOrBrowserIsAMessage();
};

namespace {

// A stand-in for a browser: writes the arguments it was started with to
// `record` (first under another name, so a reader never sees half of it).
QString standInBrowser(const QTemporaryDir& folder, const QString& record)
{
    const QString path = folder.filePath(QStringLiteral("stand-in browser"));
    QFile script(path);
    // An empty path tells the caller that the script could not be written, and its QVERIFY then
    // fails.
    if (!script.open(QIODevice::WriteOnly))
        return {};
    // printf '%s\n' with "$@" writes each argument on its own line, which the test later splits on
    // '\n'; the single quotes keep the record path one shell word.
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.part' && mv '%1.part' '%1'\n")
                     .arg(record)
                     .toUtf8());
    script.close();
    // The owner's execute bit and the #!/bin/sh line are what let the browser service start the
    // script.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

// Only the browser is real here: QtBrowser reads BROWSER, while the facts and the messages come
// from ScriptedServices, and the guide page must already be built beside SKOTULA_APP_DIR.
void TestUserGuide::f1OpensTheBuiltGuideInTheBrowserNamedByBrowser()
{
    QTemporaryDir folder;
    const QString record = folder.filePath(QStringLiteral("opened"));
    const QString browser = standInBrowser(folder, record);
    QVERIFY(!browser.isEmpty());
    // In double quotes: the stand-in's name has a space. The first command
    // cannot start, so the next one is taken.
    qputenv("BROWSER", QStringLiteral("/nonexistent/browser:\"%1\" --new-window %s").arg(browser).toLocal8Bit());

    platform_fakes::ScriptedServices fakes;
    fakes.facts.directory = QStringLiteral(SKOTULA_APP_DIR);
    fakes.facts.guidePage = platform::guidePageBeside(fakes.facts.directory);
    QVERIFY2(QFileInfo(fakes.facts.guidePage).isFile(), qPrintable(fakes.facts.guidePage + " was not built"));
    platform::QtBrowser realBrowser;
    platform::Services services = fakes.services();
    // realBrowser is declared before window, so it is destroyed after it and outlives every call
    // the window makes.
    main_window::MainWindow window(platform::Services{services.facts, services.openDialog, services.messages,
                                                      services.busyPointer, services.numbers, services.memory,
                                                      services.saveDialog, realBrowser, services.settings});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // F1 is sent to the focus widget, so the window must be active before the key is clicked.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // F1 wherever the focus is: on the limit box here.
    window.findChild<QWidget*>(QStringLiteral("txtmez"))->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
    // The browser runs as a separate process, so this polls for up to 10 s until either the record
    // appears or a message is shown.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record) || !fakes.messages.shown.isEmpty(), 10000);
    QCOMPARE(fakes.messages.texts(), QStringList());
    QVERIFY(QFileInfo::exists(record));
    QFile opened(record);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    // SkipEmptyParts drops the empty piece after the final newline: "--new-window\n<url>\n" gives
    // exactly two arguments.
    const QStringList arguments = QString::fromUtf8(opened.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(arguments.size(), 2);
    QCOMPARE(arguments[0], QStringLiteral("--new-window"));
    // The %s in BROWSER became this URL, which must name the built guide as a local file.
    const QUrl page(arguments[1]);
    QVERIFY(page.isLocalFile());
    QCOMPARE(page.toLocalFile(), fakes.facts.guidePage);
    QVERIFY(fakes.messages.shown.isEmpty());
    qunsetenv("BROWSER");
}

// The action must be the last entry of the picture menu, carry F1, be read by name and key, and
// send the page to the scripted browser when triggered.
void TestUserGuide::theEntryIsInThePictureMenuAndReadable()
{
    WindowHarness h;
    QAction* guide = h.window->userGuideAction();
    QVERIFY(guide != nullptr);
    QCOMPARE(guide->text(), QStringLiteral("User guide"));
    QCOMPARE(guide->shortcut(), QKeySequence(Qt::Key_F1));
    QVERIFY(h.window->pictureMenu()->actions().contains(guide));
    QCOMPARE(h.window->pictureMenu()->actions().constLast(), guide);

    // A screen reader reads the entry by its text, with its key.
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    h.window->pictureMenu()->popup(h.window->mapToGlobal(QPoint(20, 20)));
    QVERIFY(QTest::qWaitForWindowExposed(h.window->pictureMenu()));
    QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(h.window->pictureMenu());
    QVERIFY(menu != nullptr);
    bool found = false;
    // Every child named "User guide" must report F1, and at least one must exist.
    for (int i = 0; i < menu->childCount(); ++i) {
        QAccessibleInterface* entry = menu->child(i);
        if (entry->text(QAccessible::Name) == QStringLiteral("User guide")) {
            found = true;
            QCOMPARE(entry->text(QAccessible::Accelerator), QStringLiteral("F1"));
        }
    }
    QVERIFY(found);
    h.window->pictureMenu()->hide();

    // Chosen from the menu, it asks the browser service for the page.
    QTemporaryDir folder;
    // An empty file is enough: the window checks only that the page exists, as the next slot shows
    // with a missing one.
    const QString page = folder.filePath(QStringLiteral("index.html"));
    QFile file(page);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    h.fakes.facts.guidePage = page;
    guide->trigger();
    // browser.pages records each page requested, so one trigger gives exactly one entry.
    QCOMPARE(h.fakes.browser.pages, QStringList{page});
}

// The two cases run in order on one window, so the second message is at index 1.
void TestUserGuide::aMissingGuideOrBrowserIsAMessage()
{
    WindowHarness h;
    QTemporaryDir folder;
    const QString page = folder.filePath(QStringLiteral("index.html"));

    h.fakes.facts.guidePage = page;
    h.window->openUserGuide();
    // With no file at the path, the window shows this message and never asks the browser.
    QCOMPARE(h.fakes.messages.texts(),
             QStringList{QStringLiteral("The user guide is not installed: it should be at %1.").arg(page)});
    QVERIFY(h.fakes.browser.pages.isEmpty());

    QFile file(page);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Setting failure makes the scripted browser report it instead of recording a page.
    h.fakes.browser.failure = QStringLiteral("No browser named in BROWSER (nothing) could be started.");
    h.window->openUserGuide();
    QCOMPARE(h.fakes.messages.shown.size(), 2);
    QCOMPARE(h.fakes.messages.shown[1].text, QStringLiteral("The user guide could not be opened."));
    // The detail is the browser's failure text, a newline, then the page path.
    QCOMPARE(h.fakes.messages.shown[1].detail, *h.fakes.browser.failure + QStringLiteral("\n") + page);
}

QTEST_MAIN(TestUserGuide)
#include "test_user_guide.moc"
