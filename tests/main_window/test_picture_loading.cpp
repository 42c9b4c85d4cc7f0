// "Load picture" through the real window: pictures the test writes, the
// scroll ranges with both frames counted, panning, and loads that must
// change nothing.

#include "main_window/picture_surface.h"
#include "tests/platform/fakes/gradient_picture.h"
#include "window_harness.h"

#include "main_window/responsive_wait.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The area inside pic's frame: 441 x 329 outside, 2 pixels of frame a side.
constexpr int kViewInnerWidth = 437;
constexpr int kViewInnerHeight = 325;

// Gentle enough that JPEG keeps every pixel close to its colour.
QImage smooth(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 128));
    return picture;
}

// A one-colour picture as an RLE8 BMP: runs of 255 pixels keep even a very
// wide one small on disk.
QByteArray rle8Bmp(int width, int height)
{
    QByteArray data;
    for (int y = 0; y < height; ++y) {
        for (int left = width; left > 0; left -= 255)
            data += char(std::min(left, 255)), data += char(0);
        data += QByteArray("\0\0", 2);
    }
    data += QByteArray("\0\1", 2);

    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 offset = 14 + 40 + 4;
    out.writeRawData("BM", 2);
    out << quint32(offset + data.size()) << quint32(0) << offset;
    out << quint32(40) << qint32(width) << qint32(height) << quint16(1) << quint16(8) << quint32(1)
        << quint32(data.size()) << quint32(2835) << quint32(2835) << quint32(1) << quint32(0);
    out << quint32(0x00808080);
    out.writeRawData(data.constData(), int(data.size()));
    return file;
}

} // namespace

class TestPictureLoading : public QObject {
    Q_OBJECT

private slots:
    void loadsPictures_data();
    void loadsPictures();
    void scrollRangesCountBothFrames_data();
    void scrollRangesCountBothFrames();
    void pansPicturesFarBeyondSixteenBits_data();
    void pansPicturesFarBeyondSixteenBits();
    void failedLoadChangesNothing_data();
    void failedLoadChangesNothing();
    void pipeIsRefusedAtOnce();
    void pictureTooLargeForTheWindowPointsToTheBatchProgram();
    void pictureBeyondTheAvailableMemoryIsRefusedBeforeDecoding_data();
    void pictureBeyondTheAvailableMemoryIsRefusedBeforeDecoding();
    void windowRepaintsButTakesNoInputDuringALongDecode();
    void dialogOffersPicturesWhateverTheCaseOfTheirNames();
    void viewHidesThePanelAroundASmallPicture();
};

void TestPictureLoading::loadsPictures_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<bool>("exact"); // false for JPEG, which is lossy

    QImage grey(31, 17, QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            grey.setPixel(x, y, qRgb(x * 8, x * 8, x * 8));
    QImage palette = gradientPicture(23, 9).convertToFormat(QImage::Format_Indexed8);

    QTest::newRow("24-bit BMP") << "colours.bmp" << QByteArray("BMP") << gradientPicture(40, 30) << true;
    QTest::newRow("palette BMP") << "palette.bmp" << QByteArray("BMP") << palette << true;
    QTest::newRow("grey BMP") << "grey.bmp" << QByteArray("BMP") << grey << true;
    QTest::newRow("JPEG, upper-case name") << "IMG_0001.JPG" << QByteArray("JPG") << smooth(64, 48) << false;
    QTest::newRow("JPEG, .jpeg") << "scan.jpeg" << QByteArray("JPG") << smooth(20, 70) << false;
}

void TestPictureLoading::loadsPictures()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, format);
    QFETCH(QImage, picture);
    QFETCH(bool, exact);

    WindowHarness h;
    const QString path = h.write(picture, fileName, format.constData());
    QVERIFY(!path.isEmpty());
    h.load(path);

    QCOMPARE(h.fakes.messages.texts(), QStringList());
    QCOMPARE(h.fakes.openDialog.requests.size(), 1);
    QCOMPARE(h.fakes.openDialog.requests[0].title, QString("Otevření souboru"));
    QCOMPARE(h.fakes.openDialog.requests[0].startFolder, h.folder.path());

    QCOMPARE(h.window->loadedFile(), path);
    QCOMPARE(h.window->windowTitle(), "Skotula - " + path);
    QVERIFY(h.control("butgo")->isEnabled());
    auto* surface = h.control<main_window::PictureSurface>("img");
    QCOMPARE(surface->size(), picture.size() + QSize(4, 4));
    QCOMPARE(surface->pos(), QPoint(0, 0));

    const QImage& shown = surface->picture();
    QCOMPARE(shown.format(), QImage::Format_RGB32);
    QCOMPARE(shown.size(), picture.size());
    const QImage expected = picture.convertToFormat(QImage::Format_RGB32);
    int worst = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
        }
    QVERIFY2(exact ? worst == 0 : worst <= 8, qPrintable(QString("differs by %1").arg(worst)));
}

void TestPictureLoading::scrollRangesCountBothFrames_data()
{
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<int>("horizontalMaximum"); // 0: scroll bar disabled
    QTest::addColumn<int>("verticalMaximum");

    // img is the picture plus 4, pic's inside is 437 x 325.
    QTest::newRow("neither: exactly the view") << QSize(433, 321) << 0 << 0;
    QTest::newRow("neither: small") << QSize(10, 10) << 0 << 0;
    QTest::newRow("taller only, by one") << QSize(433, 322) << 0 << 1;
    QTest::newRow("wider only, by one") << QSize(434, 321) << 1 << 0;
    QTest::newRow("both") << QSize(600, 500) << 604 - kViewInnerWidth << 504 - kViewInnerHeight;
}

void TestPictureLoading::scrollRangesCountBothFrames()
{
    QFETCH(QSize, pictureSize);
    QFETCH(int, horizontalMaximum);
    QFETCH(int, verticalMaximum);

    WindowHarness h;
    // A previous, larger picture panned away from the corner: the next load
    // must bring both the picture and the thumbs back.
    h.load(h.write(gradientPicture(900, 800), "first.bmp"));
    auto* horizontal = h.control<QScrollBar>("hscroll");
    auto* vertical = h.control<QScrollBar>("vscroll");
    horizontal->setValue(120);
    vertical->setValue(70);
    auto* surface = h.control<main_window::PictureSurface>("img");
    QCOMPARE(surface->pos(), QPoint(-120, -70));

    h.load(h.write(gradientPicture(pictureSize.width(), pictureSize.height()), "second.bmp"));
    QCOMPARE(h.fakes.messages.texts(), QStringList());
    QCOMPARE(surface->pos(), QPoint(0, 0));
    QCOMPARE(horizontal->value(), 0);
    QCOMPARE(vertical->value(), 0);
    QCOMPARE(horizontal->isEnabled(), horizontalMaximum > 0);
    QCOMPARE(vertical->isEnabled(), verticalMaximum > 0);
    if (horizontalMaximum > 0)
        QCOMPARE(horizontal->maximum(), horizontalMaximum);
    if (verticalMaximum > 0)
        QCOMPARE(vertical->maximum(), verticalMaximum);

    // At its maximum a scroll bar brings img's far edge, frame included, to
    // the inner edge of the view.
    for (QScrollBar* bar : {horizontal, vertical})
        if (bar->isEnabled())
            bar->triggerAction(QAbstractSlider::SliderToMaximum);
    const QWidget* inside = surface->parentWidget();
    QCOMPARE(inside->size(), QSize(kViewInnerWidth, kViewInnerHeight));
    if (horizontalMaximum > 0)
        QCOMPARE(surface->geometry().right(), kViewInnerWidth - 1);
    if (verticalMaximum > 0)
        QCOMPARE(surface->geometry().bottom(), kViewInnerHeight - 1);
    QCOMPARE(surface->pos(), QPoint(-horizontal->value() * horizontal->isEnabled(),
                                    -vertical->value() * vertical->isEnabled()));
}

void TestPictureLoading::pansPicturesFarBeyondSixteenBits_data()
{
    QTest::addColumn<QSize>("pictureSize");
    QTest::newRow("wide") << QSize(40000, 10);
    QTest::newRow("tall") << QSize(10, 40000);
}

void TestPictureLoading::pansPicturesFarBeyondSixteenBits()
{
    QFETCH(QSize, pictureSize);
    WindowHarness h;
    QImage picture(pictureSize, QImage::Format_RGB32);
    picture.fill(Qt::white);
    picture.setPixel(pictureSize.width() - 1, pictureSize.height() - 1, qRgb(255, 0, 0));
    const QString path = h.write(picture, "long.bmp");
    h.load(path);

    QCOMPARE(h.fakes.messages.texts(), QStringList());
    QCOMPARE(h.window->loadedFile(), path);
    const bool wide = pictureSize.width() > pictureSize.height();
    auto* bar = h.control<QScrollBar>(wide ? "hscroll" : "vscroll");
    auto* other = h.control<QScrollBar>(wide ? "vscroll" : "hscroll");
    const int expectedMaximum =
        wide ? pictureSize.width() + 4 - kViewInnerWidth : pictureSize.height() + 4 - kViewInnerHeight;
    QVERIFY(expectedMaximum > 32767);
    QVERIFY(bar->isEnabled());
    QVERIFY(!other->isEnabled());
    QCOMPARE(bar->maximum(), expectedMaximum);

    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    auto* surface = h.control<main_window::PictureSurface>("img");
    QCOMPARE(wide ? surface->x() : surface->y(), -expectedMaximum);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    QCOMPARE(wide ? surface->x() : surface->y(), -(expectedMaximum - 50));
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    QCOMPARE(wide ? surface->x() : surface->y(), -(expectedMaximum - 60));

    // A dragged thumb moves the picture when it is let go, not before.
    bar->setSliderDown(true);
    bar->setSliderPosition(33000);
    QCOMPARE(wide ? surface->x() : surface->y(), -(expectedMaximum - 60));
    bar->setSliderDown(false);
    QCOMPARE(wide ? surface->x() : surface->y(), -33000);
}

void TestPictureLoading::failedLoadChangesNothing_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QByteArray>("content"); // of the chosen file
    QTest::addColumn<QStringList>("messages");

    const QStringList bad{"Format of the file is not so good!"};
    QTest::newRow("cancelled dialog") << true << QByteArray() << QStringList();
    QTest::newRow("text named .jpg") << false << QByteArray("just some notes\n") << bad;
    QTest::newRow("empty file") << false << QByteArray() << bad;
    QTest::newRow("truncated BMP") << false << QByteArray("BM\x36\x00\x00\x00", 6) << bad;
    // A widget is at most 2^24 - 1 pixels a side; with its frame this one is
    // a pixel wider, and its far end could never be panned into view.
    QTest::newRow("wider than the view can pan") << false << rle8Bmp((1 << 24) - 4, 1) << bad;
}

void TestPictureLoading::failedLoadChangesNothing()
{
    QFETCH(bool, cancel);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, messages);

    WindowHarness h;
    const QString good = h.write(gradientPicture(500, 400), "good.bmp");
    h.load(good);
    h.control<QLineEdit>("txtmez")->setText("100");
    h.calculate();
    h.control<QScrollBar>("hscroll")->setValue(30);
    h.control<QScrollBar>("vscroll")->setValue(40);
    auto* surface = h.control<main_window::PictureSurface>("img");
    const QImage marked = surface->picture();
    const QStringList results{h.text("lblplocha"), h.text("lblflek"), h.text("lblpixs")};
    const int gaugeValue = h.control<QProgressBar>("gauge")->value();
    h.fakes.messages.shown.clear();

    if (cancel) {
        QTest::mouseClick(h.control("Command1"), Qt::LeftButton);
    } else {
        QFile file(h.folder.filePath("notapicture.jpg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        h.load(file.fileName());
    }

    QCOMPARE(h.fakes.openDialog.requests.size(), 2);
    QCOMPARE(h.fakes.messages.texts(), messages);
    // The decoder's own reason goes along behind the box's details button.
    for (const platform_fakes::ShownMessage& shown : h.fakes.messages.shown)
        QVERIFY(!shown.detail.isEmpty());
    QCOMPARE(h.window->loadedFile(), good);
    QCOMPARE(h.window->windowTitle(), "Skotula - " + good);
    QCOMPARE((QStringList{h.text("lblplocha"), h.text("lblflek"), h.text("lblpixs")}), results);
    QCOMPARE(h.control<QProgressBar>("gauge")->value(), gaugeValue);
    QCOMPARE(surface->picture(), marked);
    QCOMPARE(surface->pos(), QPoint(-30, -40));
    QCOMPARE(h.control<QScrollBar>("hscroll")->value(), 30);
    QVERIFY(h.control("butgo")->isEnabled());
}

// A FIFO named like a picture: refused before it is opened for reading, so
// the window never waits for a writer. Should loading block all the same, a
// watchdog opens the pipe for writing after a few seconds, which lets the
// window go on, and the test fails instead of hanging.
void TestPictureLoading::pipeIsRefusedAtOnce()
{
    WindowHarness h;
    const QString pipe = h.folder.filePath("pipe.bmp");
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    std::atomic<bool> loaded = false;
    std::atomic<bool> hung = false;
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!loaded && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (loaded)
            return;
        hung = true;
        // Succeeds only while a reader waits on the pipe, and releases it.
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    h.load(pipe);
    loaded = true;
    watchdog.join();

    QVERIFY2(!hung, "loading a FIFO waited for a writer");
    QCOMPARE(h.fakes.messages.texts(), QStringList{"Format of the file is not so good!"});
    const QString detail = h.fakes.messages.shown.front().detail;
    QVERIFY2(detail.contains("FIFO"), qPrintable(detail));
    QVERIFY(h.window->loadedFile().isEmpty());
}

// Past the pixels the window holds (2^30): refused from the header, before
// anything is allocated, with the way to measure it all the same.
void TestPictureLoading::pictureTooLargeForTheWindowPointsToTheBatchProgram()
{
    WindowHarness h;
    // Progressive, so that its few bytes may well hold that many pixels
    // (end-of-band runs) and only the size refuses it.
    const QString path = h.folder.filePath("huge.jpg");
    QImageWriter writer(path, "JPEG");
    writer.setProgressiveScanWrite(true);
    QVERIFY(writer.write(smooth(16, 16)));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray jpeg = file.readAll();
    const qsizetype frame = jpeg.indexOf("\xFF\xC2");
    QVERIFY(frame > 0);
    // 40000 × 40000 in the frame header.
    jpeg.replace(frame + 5, 4, QByteArray("\x9C\x40\x9C\x40", 4));
    file.seek(0);
    file.write(jpeg);
    file.close();

    h.load(path);
    QCOMPARE(h.fakes.messages.texts(), QStringList{"Format of the file is not so good!"});
    const QString detail = h.fakes.messages.shown.front().detail;
    QVERIFY2(detail.contains("40000 × 40000") && detail.contains("skotula-measure"), qPrintable(detail));
}

void TestPictureLoading::pictureBeyondTheAvailableMemoryIsRefusedBeforeDecoding_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<qlonglong>("available"); // bytes the system reports; -1: it does not tell
    QTest::addColumn<QString>("detail");      // empty: the picture loads

    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        smooth(640, 480).save(&buffer, "JPG");
    }
    QByteArray fitting;
    {
        QBuffer buffer(&fitting);
        buffer.open(QIODevice::WriteOnly);
        gradientPicture(256, 256).save(&buffer, "BMP");
    }
    // 7 MB on disk, 3.4 GB as a surface: refused before a byte of it is taken.
    QTest::newRow("huge RLE8 BMP") << rle8Bmp(30000, 30000) << "runs.bmp" << (1LL << 30)
                                   << "The picture is 30000 × 30000 pixels and needs 3434 MiB of memory to show; "
                                      "the system has 1024 MiB available.";
    QTest::newRow("JPEG") << jpeg << "photo.jpg" << (1LL << 20)
                          << "The picture is 640 × 480 pixels and needs 2 MiB of memory to show; the system has "
                             "1 MiB available.";
    QTest::newRow("exactly what is available") << fitting << "fits.bmp" << 256LL * 256 * 4 << QString();
    QTest::newRow("the system does not tell") << fitting << "fits.bmp" << -1LL << QString();
}

void TestPictureLoading::pictureBeyondTheAvailableMemoryIsRefusedBeforeDecoding()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, fileName);
    QFETCH(qlonglong, available);
    QFETCH(QString, detail);

    WindowHarness h;
    const QString good = h.write(gradientPicture(50, 40), "good.bmp");
    h.load(good);
    const QImage shown = h.control<main_window::PictureSurface>("img")->picture();
    h.fakes.busyPointer.events.clear();
    h.fakes.memory.available = available < 0 ? std::nullopt : std::optional<std::uint64_t>(available);

    QFile file(h.folder.filePath(fileName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    h.load(file.fileName());

    if (detail.isEmpty()) {
        QCOMPARE(h.fakes.messages.texts(), QStringList());
        QCOMPARE(h.window->loadedFile(), file.fileName());
        QCOMPARE(h.fakes.busyPointer.events, (QStringList{"busy", "normal"}));
        return;
    }
    QCOMPARE(h.fakes.messages.texts(), QStringList{"Format of the file is not so good!"});
    QCOMPARE(h.fakes.messages.shown[0].detail, detail);
    QCOMPARE(h.window->loadedFile(), good);
    QCOMPARE(h.control<main_window::PictureSurface>("img")->picture(), shown);
    // Refused from the header, before a pixel is decoded or the surface taken;
    // the pointer is back to normal.
    QCOMPARE(h.fakes.busyPointer.events, (QStringList{"busy", "normal"}));
}

// Work slowed down until the window has repainted: a window that waited on
// its own thread would never get there, and the test fails at the work's
// deadline instead of hanging.
void TestPictureLoading::windowRepaintsButTakesNoInputDuringALongDecode()
{
    WindowHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));

    struct PaintCounter : QObject {
        std::atomic<int> paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } counter;
    h.window->installEventFilter(&counter);
    const QString limitBefore = h.control<QLineEdit>("txtmez")->text();
    std::atomic<bool> inputTried = false;
    QTimer::singleShot(20, h.window.get(), [&] {
        QTest::mouseClick(h.control("Command1"), Qt::LeftButton);
        QTest::keyClick(h.control("txtmez"), Qt::Key_5);
        h.window->close();
        h.window->update();
        inputTried = true;
    });

    bool repainted = false;
    main_window::waitKeepingWindowAlive(h.window.get(), [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline && !(inputTried && counter.paints > 0))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        repainted = counter.paints > 0;
    });

    QVERIFY(inputTried);
    QVERIFY(repainted);
    QCOMPARE(h.fakes.openDialog.requests.size(), 0);
    QCOMPARE(h.control<QLineEdit>("txtmez")->text(), limitBefore);
    QVERIFY(h.window->isVisible());

    // Afterwards the window takes input again.
    h.load(h.write(gradientPicture(20, 10), "after.bmp"));
    QCOMPARE(h.fakes.openDialog.requests.size(), 1);
    QCOMPARE(h.window->loadedFile(), h.folder.filePath("after.bmp"));
}

void TestPictureLoading::dialogOffersPicturesWhateverTheCaseOfTheirNames()
{
    WindowHarness h;
    h.fakes.openDialog.queueCancel();
    QTest::mouseClick(h.control("Command1"), Qt::LeftButton);
    QCOMPARE(h.fakes.openDialog.requests.size(), 1);
    const QString filter = h.fakes.openDialog.requests[0].filter;

    // One filter line of the form "Description (*.a *.b ...)".
    const QRegularExpressionMatch line = QRegularExpression(R"(^[^()]+\(([^()]+)\)$)").match(filter);
    QVERIFY2(line.hasMatch(), qPrintable(filter));
    QVERIFY2(filter.startsWith(QLatin1String("Pictures (")), qPrintable(filter));
    const QStringList patterns = line.captured(1).split(' ', Qt::SkipEmptyParts);

    for (const char* name : {"IMG_0001.JPG", "scan.jpeg", "photo.jpg", "leaf.bmp", "OLD.BMP", "Scan.Jpg",
                             "notes.txt", "picture.png", "SCREEN.PNG", "fax.tif", "FAX.TIFF", "Page.Tiff",
                             "archive.tar", "bmp", "leaf.bmp.txt"}) {
        QFile file(h.folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Matched as case-sensitively as a Linux file dialog may do it.
    QDir folder(h.folder.path());
    QStringList offered = folder.entryList(patterns, QDir::Files | QDir::CaseSensitive, QDir::Name);
    QCOMPARE(offered, (QStringList{"FAX.TIFF", "IMG_0001.JPG", "OLD.BMP", "Page.Tiff", "SCREEN.PNG", "Scan.Jpg",
                                   "fax.tif", "leaf.bmp", "photo.jpg", "picture.png", "scan.jpeg"}));
}

void TestPictureLoading::viewHidesThePanelAroundASmallPicture()
{
    WindowHarness h;
    h.load(h.write(gradientPicture(10, 10), "small.bmp"));
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    const QImage shown = h.window->grab().toImage();

    // The calibration panel lies beneath the view, well away from a small
    // picture in its corner: the view's own background must hide it.
    for (const char* name : {"Label7", "txtsmer", "Label8", "txtusek"}) {
        const QImage place = shown.copy(h.control(name)->geometry());
        bool plain = true;
        for (int y = 0; y < place.height() && plain; ++y)
            for (int x = 0; x < place.width() && plain; ++x)
                plain = place.pixel(x, y) == place.pixel(0, 0);
        QVERIFY2(plain, name);
    }
}

QTEST_MAIN(TestPictureLoading)
#include "test_picture_loading.moc"
