// Choosing pictures as a new user does: one filter for every open dialog,
// the dialogs reopening in the last folder chosen, a clear word for a path
// that does not exist, and names that are not valid UTF-8.

#include "main_window/calibration_fit_dialog.h"
#include "tests/platform/fakes/gradient_picture.h"
#include "window_harness.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>

namespace {

// The patterns of a "Description (*.a *.b)" filter line.
QStringList patternsOf(const QString& filter)
{
    const QRegularExpressionMatch line = QRegularExpression(R"(^([^()]+) \(([^()]+)\)$)").match(filter);
    if (!line.hasMatch())
        return {};
    return line.captured(2).split(u' ', Qt::SkipEmptyParts);
}

// Opens the fit dialog from the panel and presses "Add pictures…" once with
// the scripted dialog answering `paths`.
main_window::CalibrationFitDialog* addReferences(WindowHarness& h, const QStringList& paths)
{
    QTest::keyRelease(h.window.get(), Qt::Key_G);
    QTest::mouseClick(h.control("butfit"), Qt::LeftButton);
    auto* dialog = h.window->findChild<main_window::CalibrationFitDialog*>("fitdialog");
    if (dialog == nullptr)
        return nullptr;
    h.fakes.openDialog.queueChoices(paths);
    QTest::mouseClick(dialog->findChild<QPushButton*>("butadd"), Qt::LeftButton);
    return dialog;
}

} // namespace

class TestChoosingPictures : public QObject {
    Q_OBJECT

private slots:
    void everyDialogOffersTheFourFormatsInAnySpelling();
    void dialogsReopenInTheLastFolderChosen();
    void missingPathIsNamed_data();
    void missingPathIsNamed();
    void nameThatIsNotUtf8Opens();
};

void TestChoosingPictures::everyDialogOffersTheFourFormatsInAnySpelling()
{
    WindowHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    h.fakes.openDialog.queueCancel();
    QTest::mouseClick(h.control("Command1"), Qt::LeftButton);
    QVERIFY(addReferences(h, {}));
    QCOMPARE(h.fakes.openDialog.requests.size(), 2);

    QStringList names;
    for (const char* base : {"scan", "IMG_0001", "Leaf"})
        for (const char* extension : {"bmp", "BMP", "Bmp", "bMp", "jpg", "JPG", "jPg", "jpeg", "JPEG", "JpEg",
                                      "png", "PNG", "Png", "tif", "TIF", "tIf", "tiff", "TIFF", "TiFf"})
            names << QStringLiteral("%1.%2").arg(base, extension);
    const QStringList others{"notes.txt", "scan.gif", "bmp", "leaf.bmp.txt", "scan.jpgx", "photo.webp"};
    for (const QString& name : names + others) {
        QFile file(h.folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    names.sort();

    // Both dialogs ask for the same filter, called "Pictures", whose
    // patterns find every spelling even where matching is case-sensitive.
    QCOMPARE(h.fakes.openDialog.requests[1].filter, h.fakes.openDialog.requests[0].filter);
    const QString filter = h.fakes.openDialog.requests[0].filter;
    QVERIFY2(filter.startsWith("Pictures ("), qPrintable(filter));
    const QStringList patterns = patternsOf(filter);
    QVERIFY2(!patterns.isEmpty(), qPrintable(filter));
    QStringList offered = QDir(h.folder.path()).entryList(patterns, QDir::Files | QDir::CaseSensitive, QDir::Name);
    offered.sort();
    QCOMPARE(offered, names);
}

void TestChoosingPictures::dialogsReopenInTheLastFolderChosen()
{
    WindowHarness h;
    QDir(h.folder.path()).mkpath("scans/leaves");
    QDir(h.folder.path()).mkpath("references");
    const QString leaf = h.write(gradientPicture(20, 10), "scans/leaves/leaf.bmp");
    const QString square = h.write(gradientPicture(20, 10), "references/square.bmp");
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));

    h.load(leaf);
    // Cancel keeps the folder; the fit dialog starts where the picture was.
    h.fakes.openDialog.queueCancel();
    QTest::mouseClick(h.control("Command1"), Qt::LeftButton);
    QVERIFY(addReferences(h, {square}));
    h.fakes.openDialog.queueCancel();
    QTest::mouseClick(h.control("Command1"), Qt::LeftButton);

    const auto& requests = h.fakes.openDialog.requests;
    QCOMPARE(requests.size(), 4);
    QCOMPARE(requests[0].startFolder, h.fakes.facts.directory);
    QCOMPARE(requests[1].startFolder, h.folder.filePath("scans/leaves"));
    QCOMPARE(requests[2].startFolder, h.folder.filePath("scans/leaves"));
    QCOMPARE(requests[3].startFolder, h.folder.filePath("references"));
}

void TestChoosingPictures::missingPathIsNamed_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");

    QTest::newRow("mistyped") << "misssing.png" << "does not exist";
    QTest::newRow("in a folder that is not there") << "gone/leaf.bmp" << "does not exist";
    QTest::newRow("there but no picture") << "notes.txt" << "Format of the file is not so good!";
}

// A path that is not there is named; a file that is there and does not
// decode keeps the usual message. Either way nothing changes.
void TestChoosingPictures::missingPathIsNamed()
{
    QFETCH(QString, name);
    QFETCH(QString, message);

    WindowHarness h;
    const QString before = h.write(gradientPicture(20, 10), "before.bmp");
    QFile notes(h.folder.filePath("notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a picture");
    notes.close();
    h.window->loadPictureFile(before);
    const QString caption = h.window->windowTitle();

    h.window->loadPictureFile(h.folder.filePath(name));
    QCOMPARE(h.fakes.messages.shown.size(), 1);
    const QString text = h.fakes.messages.shown[0].text;
    QVERIFY2(text.contains(message), qPrintable(text));
    if (message == "does not exist") {
        QCOMPARE(text, QString("The file \"%1\" does not exist.").arg(h.folder.filePath(name)));
    } else {
        QCOMPARE(text, message);
    }
    QCOMPARE(h.window->loadedFile(), before);
    QCOMPARE(h.window->windowTitle(), caption);
}

// The command line hands over bytes; a Latin-1 name opens its file.
void TestChoosingPictures::nameThatIsNotUtf8Opens()
{
    WindowHarness h;
    const QByteArray folder = QFile::encodeName(h.folder.path());
    const QByteArray path = folder + "/caf\xE9.bmp";
    QVERIFY(gradientPicture(30, 20).save(h.folder.filePath("plain.bmp")));
    QVERIFY(QFile::copy(h.folder.filePath("plain.bmp"), h.folder.filePath("staging.bmp")));
    QVERIFY(std::rename(QFile::encodeName(h.folder.filePath("staging.bmp")).constData(), path.constData()) == 0);

    h.window->loadPictureFileBytes(path);
    QCOMPARE(h.fakes.messages.shown.size(), 0);
    QVERIFY(h.control("butgo")->isEnabled());
    QCOMPARE(h.window->windowTitle(), "Skotula - " + h.folder.path() + "/caf\\xE9.bmp");

    // A relative name is taken from the current folder.
    const QString current = QDir::currentPath();
    QVERIFY(QDir::setCurrent(h.folder.path()));
    h.window->loadPictureFileBytes("caf\xE9.bmp");
    QDir::setCurrent(current);
    QCOMPARE(h.fakes.messages.shown.size(), 0);
}

QTEST_MAIN(TestChoosingPictures)
#include "test_choosing_pictures.moc"
