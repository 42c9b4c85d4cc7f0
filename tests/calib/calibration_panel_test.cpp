// The calibration panel through the real main window: calib.cfg read at
// start-up, edits noticed, the G toggle, and the offer to save on closing.
// Every window gets a temporary application folder, so calib.cfg is only
// ever read and written there.

#include "file_size_limit.h"
#include "main_window/main_window.h"
#include "tests/platform/fakes/scripted_services.h"
#include "tests/platform/fakes/gradient_picture.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// The texts the panel shows when calib.cfg supplies no value; every comparison is on the text,
// with its decimal comma, and never on a parsed number.
const QString kDesignSlope = QStringLiteral("0,062166");
const QString kDesignIntercept = QStringLiteral("-2,045003");
// The whole question expected when a window with edited calibration texts is closed; tests compare
// complete message texts against it, so any change in wording breaks them.
const QString kSaveQuestion = QStringLiteral(
    "The calibration parameters have been changed. Do you want to save the new values?");
// The hint label names what Ctrl+Alt+Shift+G will bring up next: kShowsPanel while the picture is
// in front, kShowsPicture while the panel is.
const QString kShowsPanel = QStringLiteral("Ctrl+Alt+Shift+G - calibration parameters");
const QString kShowsPicture = QStringLiteral("Ctrl+Alt+Shift+G - picture");

// Gives nullopt when the path cannot be opened, so the result can be compared directly with a
// "file" column in which nullopt means no calib.cfg at all.
std::optional<QByteArray> bytesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// True only when the file opened and every byte was written; a short write counts as a failure.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A main window on scripted services whose application folder is a fresh
// temporary one; the test puts calib.cfg there (or not) before start().
struct Panel {
    // Members are destroyed in reverse order, so the window goes first, then the fakes it was
    // built on, and the temporary folder is removed last.
    QTemporaryDir folder;
    platform_fakes::ScriptedServices fakes;
    std::unique_ptr<main_window::MainWindow> window;

    // Set before any start(), because the window takes the application folder from these facts
    // when it is built.
    Panel() { fakes.facts.directory = folder.path(); }

    // Built from fakes.facts.directory rather than folder.path(), so when a test points the
    // directory at a file, calibPath lies under that file.
    QString calibPath() const { return QDir(fakes.facts.directory).filePath(QStringLiteral("calib.cfg")); }

    // Pass false to build the window without showing it; shown windows are waited on until
    // exposed, so childAt and geometry checks see the real layout.
    void start(bool shown = true)
    {
        window = std::make_unique<main_window::MainWindow>(fakes.services());
        if (shown) {
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        }
    }

    // Finds a child by object name; the result is null when no child has that name or it is not of
    // the requested type.
    template <typename Control = QWidget>
    Control* control(const char* name) const
    {
        return window->findChild<Control*>(QString::fromLatin1(name));
    }
    QLineEdit* slope() const { return control<QLineEdit>("txtsmer"); }
    QLineEdit* intercept() const { return control<QLineEdit>("txtusek"); }
    QString hint() const { return control<QLabel>("lbl")->text(); }

    // The panel is seen when the view and its bars are hidden and the slope
    // box is what the window shows at its place.
    bool panelUncovered() const
    {
        // childAt returns the topmost child at the point, so it equals the slope box only when
        // nothing covers the box's centre.
        const QWidget* box = slope();
        return window->childAt(box->geometry().center()) == box && control("pic")->isHidden()
               && control("vscroll")->isHidden() && control("hscroll")->isHidden();
    }
    // The reverse check: all three view widgets are visible and some other widget lies over the
    // slope box's centre.
    bool viewShown() const
    {
        return control("pic")->isVisible() && control("vscroll")->isVisible() && control("hscroll")->isVisible()
               && window->childAt(slope()->geometry().center()) != slope();
    }

    // Includes hidden entries, so a stray dot-file or leftover temporary file left by a save would
    // make the listing differ.
    QStringList leftInFolder() const
    {
        return QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // Lets G go on whatever has the focus now (hiding the view moves it).
    void releaseG(Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        // Sends only the release, because the toggle is expected to act on the release; with no
        // focused widget the window itself gets the key.
        QWidget* focused = window->focusWidget();
        QTest::keyRelease(focused ? focused : window.get(), Qt::Key_G, modifiers);
    }
};

// The event carries the text "g", so a focused line edit inserts a character on each press; the
// timestamp is set explicitly so successive events never share one.
void sendKey(QWidget* receiver, QEvent::Type type, bool autoRepeat, quint64 timestamp)
{
    QKeyEvent event(type, Qt::Key_G, Qt::NoModifier, QStringLiteral("g"), autoRepeat);
    event.setTimestamp(timestamp);
    QApplication::sendEvent(receiver, &event);
}


} // namespace

// Each slot ending in _data fills the table of rows; QtTest runs the slot of the same name without
// _data once per row.
class CalibrationPanelTest : public QObject {
    Q_OBJECT

private slots:
    void startUpLoadsTheFileAndAsksNothingOnClosing_data();
    void startUpLoadsTheFileAndAsksNothingOnClosing();
    void unreadableFileKeepsWhatIsMissingAndSaysWhy_data();
    void unreadableFileKeepsWhatIsMissingAndSaysWhy();
    void everyChangeLeadsToTheQuestionAndNoKeepsTheFile_data();
    void everyChangeLeadsToTheQuestionAndNoKeepsTheFile();
    void yesSavesTheTextsAsTheyStandForTheNextStart_data();
    void yesSavesTheTextsAsTheyStandForTheNextStart();
    void failedSaveSaysWhyShowsTheTextsAndStillCloses_data();
    void failedSaveSaysWhyShowsTheTextsAndStillCloses();
    void gReleaseSwapsViewAndPanel_data();
    void gReleaseSwapsViewAndPanel();
    void heldGTogglesOnceWhenLetGo();
    void twoTogglesBringThePictureBackAsItWas_data();
    void twoTogglesBringThePictureBackAsItWas();
};

void CalibrationPanelTest::startUpLoadsTheFileAndAsksNothingOnClosing_data()
{
    QTest::addColumn<std::optional<QByteArray>>("file"); // nothing: no calib.cfg, the first run
    QTest::addColumn<QString>("expectedSlope");
    QTest::addColumn<QString>("expectedIntercept");

    // A nullopt file leaves calib.cfg uncreated; the end of the test then checks that closing did
    // not create it either.
    QTest::newRow("no file: the design texts") << std::optional<QByteArray>() << kDesignSlope << kDesignIntercept;
    // The file holds two quoted texts separated by a comma and ended by CRLF; the texts are shown
    // exactly as written.
    QTest::newRow("as written") << std::optional(QByteArray("\"0,5\",\"-1,25\"\r\n")) << "0,5" << "-1,25";
    QTest::newRow("the design texts themselves")
        << std::optional(QByteArray("\"0,062166\",\"-2,045003\"\r\n")) << kDesignSlope << kDesignIntercept;
    QTest::newRow("not numbers, kept as they are")
        << std::optional(QByteArray("\"abc\",\"1.5e3 mm\"\r\n")) << "abc" << "1.5e3 mm";
    QTest::newRow("empty texts") << std::optional(QByteArray("\"\",\"\"\r\n")) << "" << "";
}

void CalibrationPanelTest::startUpLoadsTheFileAndAsksNothingOnClosing()
{
    QFETCH(std::optional<QByteArray>, file);
    QFETCH(QString, expectedSlope);
    QFETCH(QString, expectedIntercept);

    Panel p;
    if (file)
        QVERIFY(writeBytes(p.calibPath(), *file));
    p.start();

    QCOMPARE(p.slope()->text(), expectedSlope);
    QCOMPARE(p.intercept()->text(), expectedIntercept);
    // Texts loaded at start-up do not count as an edit, so closing must neither ask nor write.
    QVERIFY(!p.window->isCalibrationChanged());
    QCOMPARE(p.hint(), kShowsPanel);
    QVERIFY(p.viewShown());

    QVERIFY(p.window->close());
    QCOMPARE(p.fakes.messages.texts(), QStringList());
    // The file is byte-for-byte what the row wrote, or still absent when the row had none.
    QCOMPARE(bytesOf(p.calibPath()), file);
}

void CalibrationPanelTest::unreadableFileKeepsWhatIsMissingAndSaysWhy_data()
{
    QTest::addColumn<std::optional<QByteArray>>("file"); // nothing: calib.cfg is a folder
    QTest::addColumn<QString>("expectedSlope");
    QTest::addColumn<QString>("expectedIntercept");
    QTest::addColumn<QString>("problem");

    // Each row gives the texts that stay visible and a fragment the single warning must contain;
    // any value that could not be read keeps its design text.
    QTest::newRow("empty") << std::optional(QByteArray()) << kDesignSlope << kDesignIntercept << "empty";
    QTest::newRow("one value") << std::optional(QByteArray("\"0,5\"\r\n")) << "0,5" << kDesignIntercept
                               << "only one value";
    QTest::newRow("a folder") << std::optional<QByteArray>() << kDesignSlope << kDesignIntercept
                              << "not a regular file";
    // 100,000 nines follow the opening quote of the second value with no closing quote; the slope
    // "7" is still taken and the intercept keeps its design text.
    QTest::newRow("second value never ends")
        << std::optional("\"7\",\"" + QByteArray(100'000, '9')) << "7" << kDesignIntercept << "too large";
    // Written by hand with decimal commas and no quotes: the first two are
    // used, as always, but the user is told which.
    QTest::newRow("four fields") << std::optional(QByteArray("0,05 , -1,5\r\n")) << "0" << "05"
                                 << "4 fields instead of the two";
    // The "link" bytes are never written; they mark a row where calib.cfg is made a symbolic link
    // to gone.cfg, which is never created.
    QTest::newRow("a broken link") << std::optional(QByteArray("link")) << kDesignSlope << kDesignIntercept
                                   << "which does not exist";
}

void CalibrationPanelTest::unreadableFileKeepsWhatIsMissingAndSaysWhy()
{
    QFETCH(std::optional<QByteArray>, file);
    QFETCH(QString, expectedSlope);
    QFETCH(QString, expectedIntercept);
    QFETCH(QString, problem);

    Panel p;
    // Compared against the row's bytes, so only the link row takes the first branch; a nullopt row
    // falls through to the folder case.
    const bool link = file == QByteArray("link");
    if (link)
        QVERIFY(QFile::link(p.folder.filePath("gone.cfg"), p.calibPath()));
    else if (file)
        QVERIFY(writeBytes(p.calibPath(), *file));
    else
        QVERIFY(QDir(p.folder.path()).mkdir("calib.cfg"));
    p.start();

    QCOMPARE(p.slope()->text(), expectedSlope);
    QCOMPARE(p.intercept()->text(), expectedIntercept);
    QVERIFY(!p.window->isCalibrationChanged());
    // Exactly one message: a warning, not a question, which names the native path and the reason.
    QCOMPARE(p.fakes.messages.shown.size(), 1);
    const platform_fakes::ShownMessage message = p.fakes.messages.shown.at(0);
    QVERIFY(!message.question);
    QVERIFY2(message.text.contains(QDir::toNativeSeparators(p.calibPath())), qPrintable(message.text));
    QVERIFY2(message.text.contains(problem), qPrintable(message.text));
    // Said over the window where it will stand, not where it was made.
    QCOMPARE(message.parentWindowPlace, p.window->pos());

    // Left alone unless the user saves.
    QVERIFY(p.window->close());
    // Closing after the warning adds no second message, because loading alone is not an edit.
    QCOMPARE(p.fakes.messages.shown.size(), 1);
    if (link)
        QVERIFY(QFileInfo(p.calibPath()).isSymLink());
    else if (file)
        QCOMPARE(bytesOf(p.calibPath()), file);
    else
        QVERIFY(QFileInfo(p.calibPath()).isDir());
    // The link row is checked only through isSymLink, not through the folder listing.
    if (!link)
        QCOMPARE(p.leftInFolder(), QStringList{"calib.cfg"});
}

// The ways a calibration text can be altered; only SameTextSetAgain leaves the text unchanged, so
// it alone must not lead to the question.
enum class Edit { TypedAndDeleted, TypedUnseen, Pasted, SetByProgram, SameTextSetAgain };

void CalibrationPanelTest::everyChangeLeadsToTheQuestionAndNoKeepsTheFile_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<bool>("asks");

    QTest::newRow("one character typed and deleted") << Edit::TypedAndDeleted << true;
    QTest::newRow("typed under the covering view") << Edit::TypedUnseen << true;
    QTest::newRow("pasted") << Edit::Pasted << true;
    QTest::newRow("set by the program") << Edit::SetByProgram << true;
    // No change notification at all, so nothing to save.
    QTest::newRow("the same text set again") << Edit::SameTextSetAgain << false;
}

void CalibrationPanelTest::everyChangeLeadsToTheQuestionAndNoKeepsTheFile()
{
    QFETCH(Edit, edit);
    QFETCH(bool, asks);

    Panel p;
    // Slope "1" and intercept "2"; each case below starts from these texts.
    const QByteArray before("\"1\",\"2\"\r\n");
    QVERIFY(writeBytes(p.calibPath(), before));
    p.start();
    QVERIFY(!p.window->isCalibrationChanged());

    switch (edit) {
    case Edit::TypedAndDeleted:
        // end(false) puts the cursor after "1" with no selection, so typing 5 and then backspace
        // restores "1", yet the round trip must still count as a change.
        p.slope()->setFocus();
        p.slope()->end(false);
        QTest::keyClick(p.slope(), Qt::Key_5);
        QTest::keyClick(p.slope(), Qt::Key_Backspace);
        QCOMPARE(p.slope()->text(), "1");
        break;
    case Edit::TypedUnseen:
        QVERIFY(p.viewShown());
        // The intercept box is typed into while the view still covers it; "0" appended to "2"
        // gives "20".
        p.intercept()->setFocus();
        QTest::keyClicks(p.intercept(), "0");
        QCOMPARE(p.intercept()->text(), "20");
        break;
    case Edit::Pasted:
        QGuiApplication::clipboard()->setText("3,5");
        p.slope()->setFocus();
        p.slope()->selectAll();
        QTest::keySequence(p.slope(), QKeySequence::Paste);
        QCOMPARE(p.slope()->text(), "3,5");
        break;
    case Edit::SetByProgram:
        // Set directly with no key events, which must still mark the calibration as changed.
        p.intercept()->setText("-4");
        break;
    case Edit::SameTextSetAgain:
        p.slope()->setText("1");
        break;
    }
    // The change flag must match whether closing asks the question.
    QCOMPARE(p.window->isCalibrationChanged(), asks);

    // Queues No as the answer to the save question; when no question is asked the queued answer
    // goes unused.
    p.fakes.messages.queueAnswer(false);
    QVERIFY(p.window->close());
    QCOMPARE(p.fakes.messages.texts(), asks ? QStringList{kSaveQuestion} : QStringList());
    if (asks)
        QVERIFY(p.fakes.messages.shown.at(0).question);
    // With No, or with no question at all, the file keeps its bytes and no other entry appears
    // beside it.
    QCOMPARE(bytesOf(p.calibPath()), std::optional(before));
    QCOMPARE(p.leftInFolder(), QStringList{"calib.cfg"});
}

void CalibrationPanelTest::yesSavesTheTextsAsTheyStandForTheNextStart_data()
{
    QTest::addColumn<bool>("fileBefore");
    QTest::addColumn<QString>("slope");
    QTest::addColumn<QString>("intercept");

    // The texts are saved as they stand: not-number, empty and comma-holding texts as well as
    // numbers, with or without an old file.
    QTest::newRow("numbers over an old file") << true << "0,07" << "-3,5";
    QTest::newRow("numbers, first save") << false << "0,07" << "-3,5";
    QTest::newRow("not numbers") << true << "abc" << "1.5.7";
    QTest::newRow("empty") << true << "" << "";
    QTest::newRow("commas and spaces") << true << "1, 2" << " 3 mm2 ";
}

void CalibrationPanelTest::yesSavesTheTextsAsTheyStandForTheNextStart()
{
    QFETCH(bool, fileBefore);
    QFETCH(QString, slope);
    QFETCH(QString, intercept);

    Panel p;
    // Expected to be reported at start-up as holding 4 fields; the test checks for that message
    // below.
    if (fileBefore)
        QVERIFY(writeBytes(p.calibPath(), "\"1\",\"2\",\"and more\"\r\nsecond line\r\n"));
    p.start();

    // Typed over the old texts, the way a user does it.
    for (QLineEdit* box : {p.slope(), p.intercept()}) {
        // Select all and Delete empties the box; the typed keys then produce the row's text.
        box->setFocus();
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, box == p.slope() ? slope : intercept);
    }
    QCOMPARE(p.slope()->text(), slope);
    QCOMPARE(p.intercept()->text(), intercept);

    // Queues Yes, so closing must write the file.
    p.fakes.messages.queueAnswer(true);
    QVERIFY(p.window->close());
    // The old file, with more than two fields, was named once at start-up.
    QStringList said = p.fakes.messages.texts();
    if (fileBefore)
        QVERIFY2(!said.isEmpty() && said.takeFirst().contains("holds 4 fields"), qPrintable(said.join('|')));
    QCOMPARE(said, QStringList{kSaveQuestion});
    // Each text is quoted, the two are joined by a comma and the line ends in CRLF; for example
    // "0,07" and "-3,5" give "0,07","-3,5" followed by CRLF. The quotes are what let "1, 2" and "
    // 3 mm2 " read back whole on the next start.
    QCOMPARE(bytesOf(p.calibPath()),
             std::optional("\"" + slope.toLocal8Bit() + "\",\"" + intercept.toLocal8Bit() + "\"\r\n"));
    QCOMPARE(p.leftInFolder(), QStringList{"calib.cfg"});

    // The next start shows them and counts as unedited.
    p.window.reset();
    p.fakes.messages.shown.clear();
    p.start();
    QCOMPARE(p.slope()->text(), slope);
    QCOMPARE(p.intercept()->text(), intercept);
    QVERIFY(!p.window->isCalibrationChanged());
    QVERIFY(p.window->close());
    QCOMPARE(p.fakes.messages.texts(), QStringList());
}

// The ways the save is made to fail: calib.cfg is a folder, calib.cfg is a named pipe, the
// application folder is a file, or the file cannot grow past a set size.
enum class SaveFailure { CalibIsAFolder, CalibIsAPipe, FolderIsAFile, DiskFull };

void CalibrationPanelTest::failedSaveSaysWhyShowsTheTextsAndStillCloses_data()
{
    QTest::addColumn<SaveFailure>("failure");
    QTest::newRow("calib.cfg is a folder") << SaveFailure::CalibIsAFolder;
    QTest::newRow("calib.cfg is a pipe") << SaveFailure::CalibIsAPipe;
    QTest::newRow("the application folder is a file") << SaveFailure::FolderIsAFile;
    QTest::newRow("the disk fills up part-way") << SaveFailure::DiskFull;
}

void CalibrationPanelTest::failedSaveSaysWhyShowsTheTextsAndStillCloses()
{
    QFETCH(SaveFailure, failure);

    Panel p;
    const QByteArray oldFile("\"1\",\"2\"\r\n");
    switch (failure) {
    case SaveFailure::CalibIsAFolder:
        QVERIFY(QDir(p.folder.path()).mkdir("calib.cfg"));
        break;
    case SaveFailure::CalibIsAPipe:
#ifndef Q_OS_UNIX
        QSKIP("needs a named pipe");
#else
        // mkfifo returns 0 on success; a test that wrote to the pipe with no reader could block,
        // so the pipe must survive as a pipe.
        QCOMPARE(::mkfifo(QFile::encodeName(p.calibPath()).constData(), 0644), 0);
#endif
        break;
    case SaveFailure::FolderIsAFile:
        QVERIFY(writeBytes(p.folder.filePath("program"), oldFile));
        // From here calibPath lies inside a regular file, so calib.cfg can never be created there.
        p.fakes.facts.directory = p.folder.filePath("program");
        break;
    case SaveFailure::DiskFull:
#ifndef Q_OS_UNIX
        // QSKIP leaves the test, so the old file is written only on Unix.
        QSKIP("needs a file size limit");
#endif
        QVERIFY(writeBytes(p.calibPath(), oldFile));
        break;
    }
    // Taken before start so the end of the test can show that the failed save left nothing behind.
    const QStringList folderBefore = p.leftInFolder();
    p.start();
    p.fakes.messages.shown.clear(); // what start-up said is checked elsewhere

    const QString slope = QStringLiteral("0,0123456789");
    const QString intercept = QStringLiteral("-98765,4321");
    // Texts set directly, which marks the calibration as changed and makes closing ask.
    p.slope()->setText(slope);
    p.intercept()->setText(intercept);
    p.fakes.messages.queueAnswer(true);
    {
#ifdef Q_OS_UNIX
        // Built only for the full-disk case and limited to this block, so the limit exists only
        // while close() runs. The old file is 9 bytes, so the limit is 12, while the new line is
        // 30 bytes.
        std::optional<FileSizeLimit> limit;
        if (failure == SaveFailure::DiskFull)
            limit.emplace(oldFile.size() + 3);
#endif
        QVERIFY(p.window->close());
    }
    // The window closes even though the save failed.
    QVERIFY(!p.window->isVisible());

    // Two messages: the save question, then one warning with the native path and a reason after ":
    // ".
    QCOMPARE(p.fakes.messages.shown.size(), 2);
    QCOMPARE(p.fakes.messages.shown.at(0).text, kSaveQuestion);
    const platform_fakes::ShownMessage message = p.fakes.messages.shown.at(1);
    QVERIFY(!message.question);
    QVERIFY2(message.text.contains(QDir::toNativeSeparators(p.calibPath())), qPrintable(message.text));
    QVERIFY2(message.text.contains(": "), qPrintable(message.text)); // the reason follows the name
    // Both texts must appear in the warning and in its detail, so the values typed are shown even
    // though they were not saved.
    for (const QString& text : {slope, intercept}) {
        QVERIFY2(message.text.contains(text), qPrintable(message.text));
        QVERIFY2(message.detail.contains(text), qPrintable(message.detail));
    }

    // Whatever was there before is still there, whole, and nothing else.
    QCOMPARE(p.leftInFolder(), folderBefore);
    switch (failure) {
    case SaveFailure::CalibIsAFolder:
        QVERIFY(QFileInfo(p.calibPath()).isDir());
        break;
    case SaveFailure::CalibIsAPipe: {
#ifdef Q_OS_UNIX
        struct stat status {};
        QCOMPARE(::lstat(QFile::encodeName(p.calibPath()).constData(), &status), 0);
        QVERIFY(S_ISFIFO(status.st_mode)); // not replaced by a regular file
#endif
        break;
    }
    case SaveFailure::FolderIsAFile:
        // Setting the directory to a file leaves that file's bytes unchanged.
        QCOMPARE(bytesOf(p.folder.filePath("program")), std::optional(oldFile));
        break;
    case SaveFailure::DiskFull:
        // The part-way write must not shorten or replace the old 9-byte file.
        QCOMPARE(bytesOf(p.calibPath()), std::optional(oldFile));
        break;
    }
}

void CalibrationPanelTest::gReleaseSwapsViewAndPanel_data()
{
    QTest::addColumn<QString>("focused");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // When true a press and release are sent, so a focused line edit gets a "g" inserted; when
    // false only the release is sent.
    QTest::addColumn<bool>("typed"); // a whole key press, not only the release
    QTest::addColumn<bool>("editsCalibration");

    const auto all = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
    QTest::newRow("G on the view") << "pic" << Qt::KeyboardModifiers() << false << false;
    QTest::newRow("Ctrl+Alt+Shift+G on the view") << "pic" << all << false << false;
    QTest::newRow("Shift+G on a button") << "Command1" << Qt::KeyboardModifiers(Qt::ShiftModifier) << false
                                         << false;
    // Typing "g" into txtmez puts text there but must not count as a calibration edit.
    QTest::newRow("g typed into the limit") << "txtmez" << Qt::KeyboardModifiers() << true << false;
    QTest::newRow("Ctrl+Alt+Shift+G in the slope") << "txtsmer" << all << false << false;
    // The only row that edits calibration: "g" is typed into the intercept box on each of the two
    // toggles.
    QTest::newRow("g typed into the intercept") << "txtusek" << Qt::KeyboardModifiers() << true << true;
}

void CalibrationPanelTest::gReleaseSwapsViewAndPanel()
{
    QFETCH(QString, focused);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, typed);
    QFETCH(bool, editsCalibration);

    Panel p;
    p.start();
    // Each row focuses a different widget, showing that the toggle works whatever has the focus.
    QWidget* target = p.window->findChild<QWidget*>(focused);
    target->setFocus();
    QCOMPARE(p.window->focusWidget(), target);

    // Other keys do nothing.
    QTest::keyRelease(target, Qt::Key_H, modifiers);
    // Releasing H and F with the same modifiers must neither toggle nor change the hint.
    QTest::keyRelease(target, Qt::Key_F, modifiers);
    QVERIFY(p.viewShown());
    QCOMPARE(p.hint(), kShowsPanel);

    // Looks up the focus each time, because hiding the view moves it.
    auto pressG = [&] {
        QWidget* now = p.window->focusWidget();
        if (typed)
            QTest::keyClick(now, Qt::Key_G, modifiers);
        else
            p.releaseG(modifiers);
    };
    pressG();
    QVERIFY(p.panelUncovered());
    QCOMPARE(p.hint(), kShowsPicture);
    // The slope and intercept boxes and both labels must be visible while the panel is shown.
    QVERIFY(p.control("txtsmer")->isVisible() && p.control("Label7")->isVisible()
            && p.control("Label8")->isVisible() && p.control("txtusek")->isVisible());

    pressG();
    QVERIFY(p.viewShown());
    QCOMPARE(p.hint(), kShowsPanel);
    // Without an edit the design texts remain, since no calib.cfg was written for this test.
    QCOMPARE(p.window->isCalibrationChanged(), editsCalibration);
    if (!editsCalibration) {
        QCOMPARE(p.slope()->text(), kDesignSlope);
        QCOMPARE(p.intercept()->text(), kDesignIntercept);
    }
}

void CalibrationPanelTest::heldGTogglesOnceWhenLetGo()
{
    Panel p;
    p.start();
    // A line edit, so every press that carries "g" shows up in its text.
    auto* limit = p.control<QLineEdit>("txtmez");
    limit->setFocus();

    // While a key is held Qt delivers release-press pairs flagged as
    // auto-repeat; only the last, real release counts.
    quint64 time = 1000;
    // One real press followed by five auto-repeat release-press pairs; the view must stay in front
    // throughout.
    sendKey(limit, QEvent::KeyPress, false, ++time);
    for (int i = 0; i < 5; ++i) {
        sendKey(limit, QEvent::KeyRelease, true, ++time);
        sendKey(limit, QEvent::KeyPress, true, ++time);
        QVERIFY(p.viewShown());
    }
    sendKey(limit, QEvent::KeyRelease, false, ++time);
    QVERIFY(p.panelUncovered());
    // One real press plus five repeated presses insert six "g"s after the expected "225" text.
    QCOMPARE(limit->text(), "225gggggg");

    // A press, a repeated release and a repeated press change nothing; only the final real release
    // swaps back.
    sendKey(limit, QEvent::KeyPress, false, ++time);
    sendKey(limit, QEvent::KeyRelease, true, ++time);
    QVERIFY(p.panelUncovered());
    sendKey(limit, QEvent::KeyPress, true, ++time);
    sendKey(limit, QEvent::KeyRelease, false, ++time);
    QVERIFY(p.viewShown());
}

void CalibrationPanelTest::twoTogglesBringThePictureBackAsItWas_data()
{
    // An empty size means no picture is loaded and both bars are expected disabled; the other rows
    // pan before toggling.
    QTest::addColumn<QSize>("pictureSize"); // empty: no picture loaded
    QTest::addColumn<int>("horizontal");    // scroll positions to leave it at
    QTest::addColumn<int>("vertical");

    QTest::newRow("no picture") << QSize() << 0 << 0;
    QTest::newRow("large, panned to the middle") << QSize(900, 700) << 200 << 150;
    // Any negative value is replaced by the bar's maximum once the 1200-pixel-wide picture is
    // loaded.
    QTest::newRow("wide, panned to its far end") << QSize(1200, 80) << -1 << 0; // -1: the maximum
}

void CalibrationPanelTest::twoTogglesBringThePictureBackAsItWas()
{
    QFETCH(QSize, pictureSize);
    QFETCH(int, horizontal);
    QFETCH(int, vertical);

    Panel p;
    p.start();
    auto* horizontalBar = p.control<QScrollBar>("hscroll");
    auto* verticalBar = p.control<QScrollBar>("vscroll");
    if (!pictureSize.isEmpty()) {
        const QString path = p.folder.filePath("picture.bmp");
        QVERIFY(gradientPicture(pictureSize.width(), pictureSize.height()).save(path, "BMP"));
        // The scripted open dialog returns this path when the Command1 click opens it; loadedFile
        // confirms the load.
        p.fakes.openDialog.queueChoice(path);
        QTest::mouseClick(p.control("Command1"), Qt::LeftButton);
        QCOMPARE(p.window->loadedFile(), path);
        horizontalBar->setValue(horizontal < 0 ? horizontalBar->maximum() : horizontal);
        verticalBar->setValue(vertical);
    }

    // The state compared across the two toggles: pixels of the view, the picture's rectangle, the
    // places of the view and bars, bar values and maxima, and whether the bars are enabled.
    struct State {
        QImage view;
        QRect picture;
        QList<QRect> places;
        QList<int> values;
        QList<bool> enabled;
        bool operator==(const State&) const = default;
    };
    auto state = [&] {
        return State{p.control("pic")->grab().toImage(),
                     p.control("img")->geometry(),
                     {p.control("pic")->geometry(), verticalBar->geometry(), horizontalBar->geometry()},
                     {horizontalBar->value(), horizontalBar->maximum(), verticalBar->value(), verticalBar->maximum()},
                     {horizontalBar->isEnabled(), verticalBar->isEnabled()}};
    };
    // With a picture, the horizontal value is 200 or the bar's maximum, so a reset to 0 by the
    // toggles would show.
    const State before = state();
    if (pictureSize.isEmpty())
        QCOMPARE(before.enabled, (QList<bool>{false, false}));
    else
        QVERIFY(before.values.at(0) > 0);

    p.releaseG();
    QVERIFY(p.panelUncovered());
    // The panel's showing must not change whether the horizontal bar is enabled.
    QCOMPARE(horizontalBar->isEnabled(), before.enabled.at(0));
    p.releaseG();
    QVERIFY(p.viewShown());

    // Each field is compared on its own, so a failure names the part that differs; the pixels come
    // last.
    const State after = state();
    QCOMPARE(after.picture, before.picture);
    QCOMPARE(after.places, before.places);
    QCOMPARE(after.values, before.values);
    QCOMPARE(after.enabled, before.enabled);
    QCOMPARE(after.view, before.view);
    QVERIFY(!p.window->isCalibrationChanged());
}

QTEST_MAIN(CalibrationPanelTest)
#include "calibration_panel_test.moc"
