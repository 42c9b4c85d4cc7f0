// The Qt services as far as they can be seen without showing a modal window:
// the busy pointer's scope, and the message and open dialogs as built.

#include "platform/qt_busy_pointer.h"
#include "platform/qt_message_boxes.h"
#include "platform/qt_open_dialog.h"
#include "platform/qt_save_dialog.h"
#include "tests/platform/fakes/scripted_services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

class TestPlatformServices : public QObject {
    Q_OBJECT

private slots:
    void busyScopeRestoresThePointerOnEveryWayOut();
    void busyScopeAsksInOrder();
    void messageBoxHasOnlyOkNoIconAndTheCaption();
    void questionBoxDefaultsToYes();
    void openDialogIsConfiguredAsRequested();
    void saveDialogIsConfiguredAsRequested();
};

void TestPlatformServices::busyScopeRestoresThePointerOnEveryWayOut()
{
    platform::QtBusyPointer pointer;
    // The lambda leaves the scope once by returning early and once by running to its end; each
    // time, the scope's destructor has to restore the pointer.
    auto scanThatReturnsEarly = [&](bool early) {
        platform::BusyScope busy(pointer);
        QVERIFY(QGuiApplication::overrideCursor() != nullptr);
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        if (early)
            return;
    };
    scanThatReturnsEarly(true);
    // A null override cursor afterwards shows that the scope left no wait cursor behind.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    scanThatReturnsEarly(false);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

    // Leaving by an exception must restore it as well, since the destructor also runs during stack
    // unwinding.
    try {
        platform::BusyScope busy(pointer);
        throw std::runtime_error("out of memory, say");
    } catch (const std::runtime_error&) {
    }
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestPlatformServices::busyScopeAsksInOrder()
{
    // The recording fake shows the calls themselves: busy on entry, and normal only when the block
    // closes.
    platform_fakes::RecordingBusyPointer pointer;
    {
        platform::BusyScope busy(pointer);
        QCOMPARE(pointer.events, QStringList{"busy"});
    }
    QCOMPARE(pointer.events, (QStringList{"busy", "normal"}));
}

void TestPlatformServices::messageBoxHasOnlyOkNoIconAndTheCaption()
{
    // The box is built but never executed, so the test can inspect it without a modal event loop;
    // the detail goes into the detailed text, not into the main text.
    const auto box = platform::makeMessageBox(nullptr, "skotula", "Format of the file is not so good!",
                                              "BMP header is truncated");
    QCOMPARE(box->windowTitle(), QString("skotula"));
    QCOMPARE(box->text(), QString("Format of the file is not so good!"));
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box->detailedText(), QString("BMP header is truncated"));

    // An empty detail leaves the detailed text empty.
    const auto plain = platform::makeMessageBox(nullptr, "skotula", "Done", {});
    QVERIFY(plain->detailedText().isEmpty());
}

void TestPlatformServices::questionBoxDefaultsToYes()
{
    const auto box = platform::makeQuestionBox(nullptr, "skotula", "Save?");
    QCOMPARE(box->windowTitle(), QString("skotula"));
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    // defaultButton gives a QPushButton while button gives a QAbstractButton; the cast gives
    // QCOMPARE one type on both sides. Enter answers Yes and Escape answers No.
    QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Yes));
    QCOMPARE(box->escapeButton(), box->button(QMessageBox::No));
}

void TestPlatformServices::openDialogIsConfiguredAsRequested()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFileDialog dialog;
    // The request fields are, in order, the title, the name filter and the starting folder, as the
    // checks below confirm.
    platform::configureOpenDialog(dialog, {"Otevření souboru", "Pictures (*.bmp *.jpg)", folder.path()});
    QCOMPARE(dialog.windowTitle(), QString("Otevření souboru"));
    QCOMPARE(dialog.nameFilters(), QStringList{"Pictures (*.bmp *.jpg)"});
    QCOMPARE(dialog.directory().absolutePath(), QDir(folder.path()).absolutePath());
    QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFile);
    QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptOpen);

    // The filter box names the filter without its patterns.
    QVERIFY(dialog.testOption(QFileDialog::HideNameFilterDetails));
    // The combo box can only be found in Qt's own widget dialog, because a native dialog has no
    // child widgets to look into.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    QVERIFY(types);
    QCOMPARE(types->currentText(), QString("Pictures"));

    QFileDialog several;
    // The extra true asks for several files; the title and filter are applied as before.
    platform::configureOpenDialog(several, {"References", "Pictures (*.bmp)", folder.path()}, true);
    QCOMPARE(several.fileMode(), QFileDialog::ExistingFiles);
    QCOMPARE(several.windowTitle(), QString("References"));
}

void TestPlatformServices::saveDialogIsConfiguredAsRequested()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFileDialog dialog;
    // The proposed path names a file inside the folder, so the dialog must open in that folder
    // with that file already selected.
    const QString proposed = folder.filePath("leaves objects.csv");
    // The fields are the title, the filter, the proposed path, and the suffix the dialog adds when
    // a typed name has none.
    platform::configureSaveDialog(dialog, {"Save objects", "CSV files (*.csv)", proposed, "csv"});
    QCOMPARE(dialog.windowTitle(), QString("Save objects"));
    QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(dialog.fileMode(), QFileDialog::AnyFile);
    QCOMPARE(dialog.nameFilters(), QStringList{"CSV files (*.csv)"});
    QCOMPARE(dialog.defaultSuffix(), QString("csv"));
    QCOMPARE(dialog.directory().absolutePath(), QDir(folder.path()).absolutePath());
    QCOMPARE(dialog.selectedFiles().value(0), proposed);
}

// QTEST_MAIN rather than the GUI-less form, because the cursor, boxes and dialogs need a
// QApplication.
QTEST_MAIN(TestPlatformServices)
#include "test_platform_services.moc"
