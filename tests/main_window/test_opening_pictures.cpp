// The other ways to a picture besides "Load picture": a path given to the
// program (as the command line and "Open with" pass it) and a file dropped
// from a file manager. Each must load exactly as the dialog does, refuse
// what the dialog refuses, and a drop that is not one local file does
// nothing at all.

#include "main_window/picture_surface.h"
#include "tests/platform/fakes/gradient_picture.h"
#include "window_harness.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollBar>
#include <QUrl>

namespace {

enum class Way { Dialog, Argument, RelativeArgument, Drop };

const QString kBadFormat = QStringLiteral("Format of the file is not so good!");

// A drop as a file manager makes it: enter, then drop, at a point over the
// picture view. Returns whether the window took the drop, and as what.
struct DropOutcome {
    bool enterAccepted = false;
    bool dropAccepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

DropOutcome drop(QWidget* window, const QMimeData& data, Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction)
{
    const QPoint over(100, 100);
    DropOutcome outcome;
    QDragEnterEvent enter(over, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    outcome.enterAccepted = enter.isAccepted();
    QDropEvent dropped(over, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &dropped);
    outcome.dropAccepted = dropped.isAccepted();
    outcome.action = dropped.dropAction();
    // A dropped file loads once the drop is over.
    QCoreApplication::processEvents();
    return outcome;
}

QMimeData* urls(const QList<QUrl>& list)
{
    auto* data = new QMimeData;
    data->setUrls(list);
    return data;
}

// Opens `path` the chosen way; false when the way itself failed.
bool open(WindowHarness& h, Way way, const QString& path)
{
    switch (way) {
    case Way::Dialog:
        h.load(path);
        return true;
    case Way::Argument:
        h.window->loadPictureFile(path);
        return true;
    case Way::RelativeArgument: {
        // As a shell passes it: relative to the folder the program starts in.
        const QString before = QDir::currentPath();
        QDir::setCurrent(QFileInfo(path).absolutePath());
        h.window->loadPictureFile(QFileInfo(path).fileName());
        QDir::setCurrent(before);
        return true;
    }
    case Way::Drop: {
        const std::unique_ptr<QMimeData> data(urls({QUrl::fromLocalFile(path)}));
        const DropOutcome outcome = drop(h.window.get(), *data);
        return outcome.enterAccepted && outcome.dropAccepted && outcome.action == Qt::CopyAction;
    }
    }
    return false;
}

void addWays()
{
    QTest::addColumn<Way>("way");
    QTest::newRow("dialog") << Way::Dialog;
    QTest::newRow("full path") << Way::Argument;
    QTest::newRow("relative path") << Way::RelativeArgument;
    QTest::newRow("dropped file") << Way::Drop;
}

} // namespace

Q_DECLARE_METATYPE(Way)

class TestOpeningPictures : public QObject {
    Q_OBJECT

private slots:
    void everyWayLoadsAsTheDialogDoes_data();
    void everyWayLoadsAsTheDialogDoes();
    void everyWayRefusesWhatIsNoPicture_data();
    void everyWayRefusesWhatIsNoPicture();
    void dropsOfAnythingElseAreIgnored_data();
    void dropsOfAnythingElseAreIgnored();
};

void TestOpeningPictures::everyWayLoadsAsTheDialogDoes_data()
{
    addWays();
}

void TestOpeningPictures::everyWayLoadsAsTheDialogDoes()
{
    QFETCH(Way, way);
    WindowHarness h;
    // A measured picture first, scrolled: the new one must reset all of it.
    h.load(h.write(gradientPicture(900, 700), QStringLiteral("first.bmp")));
    h.control<QScrollBar>("vscroll")->setValue(40);
    h.calculate();
    const QString path = h.write(gradientPicture(500, 300), QStringLiteral("second picture.bmp"));

    QVERIFY(open(h, way, path));

    QCOMPARE(h.fakes.messages.texts(), QStringList());
    QCOMPARE(h.fakes.openDialog.requests.size(), way == Way::Dialog ? 2 : 1);
    QCOMPARE(h.window->loadedFile(), path);
    QCOMPARE(h.window->windowTitle(), QStringLiteral("Skotula - ") + path);
    for (const char* result : {"lblplocha", "lblflek", "lblpixs"})
        QCOMPARE(h.text(result), QStringLiteral("unknown"));
    QCOMPARE(h.control<QProgressBar>("gauge")->value(), 0);
    QVERIFY(h.control("butgo")->isEnabled());
    auto* surface = h.control<main_window::PictureSurface>("img");
    QCOMPARE(surface->picture(), gradientPicture(500, 300));
    QCOMPARE(surface->pos(), QPoint(0, 0));
    // 304 high fits the view's 325; 504 wide does not its 437.
    QVERIFY(!h.control("vscroll")->isEnabled());
    QVERIFY(h.control("hscroll")->isEnabled());
    QCOMPARE(h.control<QScrollBar>("hscroll")->maximum(), 504 - 437);
}

void TestOpeningPictures::everyWayRefusesWhatIsNoPicture_data()
{
    addWays();
}

void TestOpeningPictures::everyWayRefusesWhatIsNoPicture()
{
    QFETCH(Way, way);
    WindowHarness h;
    const QString good = h.write(gradientPicture(40, 30), QStringLiteral("good.bmp"));
    h.load(good);
    h.calculate();
    const QStringList results{h.text("lblplocha"), h.text("lblflek"), h.text("lblpixs")};
    const QImage marked = h.control<main_window::PictureSurface>("img")->picture();

    for (const QString& name : {QStringLiteral("notes.bmp"), QStringLiteral("missing.jpg")}) {
        if (name != QLatin1String("missing.jpg")) {
            QFile file(h.folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a picture at all\n");
        }
        QVERIFY(open(h, way, h.folder.filePath(name)));
    }

    // A path that is not there is named, unless the dialog gave it.
    const QString missing = way == Way::Dialog
                                ? kBadFormat
                                : QStringLiteral("The file \"%1\" does not exist.").arg(h.folder.filePath("missing.jpg"));
    QCOMPARE(h.fakes.messages.texts(), (QStringList{kBadFormat, missing}));
    QCOMPARE(h.window->loadedFile(), good);
    QCOMPARE(h.window->windowTitle(), QStringLiteral("Skotula - ") + good);
    QCOMPARE((QStringList{h.text("lblplocha"), h.text("lblflek"), h.text("lblpixs")}), results);
    QCOMPARE(h.control<main_window::PictureSurface>("img")->picture(), marked);
}

void TestOpeningPictures::dropsOfAnythingElseAreIgnored_data()
{
    QTest::addColumn<QStringList>("urlTexts"); // "%1" stands for the test folder
    QTest::addColumn<QString>("plainText");
    QTest::addColumn<Qt::DropActions>("offered");

    const Qt::DropActions copyOrMove = Qt::CopyAction | Qt::MoveAction;
    QTest::newRow("two pictures") << QStringList{"file://%1/a.bmp", "file://%1/b.bmp"} << QString() << copyOrMove;
    QTest::newRow("a folder") << QStringList{"file://%1"} << QString() << copyOrMove;
    QTest::newRow("a web address") << QStringList{"https://example.org/a.bmp"} << QString() << copyOrMove;
    QTest::newRow("text naming a picture") << QStringList() << "%1/a.bmp" << copyOrMove;
    QTest::newRow("nothing") << QStringList() << QString() << copyOrMove;
    // Taken as a move, a file manager would delete the picture afterwards.
    QTest::newRow("a picture, move only") << QStringList{"file://%1/a.bmp"} << QString()
                                          << Qt::DropActions(Qt::MoveAction);
}

void TestOpeningPictures::dropsOfAnythingElseAreIgnored()
{
    QFETCH(QStringList, urlTexts);
    QFETCH(QString, plainText);
    QFETCH(Qt::DropActions, offered);
    WindowHarness h;
    for (const char* name : {"a.bmp", "b.bmp"})
        QVERIFY(!h.write(gradientPicture(20, 10), QString::fromLatin1(name)).isEmpty());

    QMimeData data;
    QList<QUrl> list;
    for (const QString& text : urlTexts)
        list << QUrl(text.arg(h.folder.path()));
    if (!list.isEmpty())
        data.setUrls(list);
    if (!plainText.isEmpty())
        data.setText(plainText.arg(h.folder.path()));
    const DropOutcome outcome = drop(h.window.get(), data, offered);

    QVERIFY(!outcome.enterAccepted);
    QVERIFY(!outcome.dropAccepted);
    QVERIFY(h.window->loadedFile().isEmpty());
    QCOMPARE(h.window->windowTitle(), QStringLiteral("Skotula"));
    QVERIFY(!h.control("butgo")->isEnabled());
    QVERIFY(h.fakes.messages.shown.isEmpty());
    QCOMPARE(h.control<QLineEdit>("txtmez")->text(), QStringLiteral("225"));
}

QTEST_MAIN(TestOpeningPictures)
#include "test_opening_pictures.moc"
