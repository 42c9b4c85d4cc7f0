// "Load picture" through the real window: pictures the test writes, the
// scroll ranges with both frames counted, panning, and loads that must
// change nothing.

#include "main_window/picture_surface.h"
#include "tests/platform/fakes/gradient_picture.h"
#include "window_harness.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScrollBar>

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
        h.fakes.openDialog.queueCancel();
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
