// A whole slide in the window: a pyramidal tiled TIFF written here with
// libtiff (OpenSlide reads it as a generic TIFF slide) opens at the largest
// level that fits, and "Calculate area" counts level 0 in the background,
// the counts those of the pixels written (and of skotula-measure), with a
// progress bar and a Cancel that leaves the results as they were.

#include "main_window/picture_surface.h"
#include "window_harness.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QFile>

#include <tiffio.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int kWidth = 4200;  // level 0: 17.2 million pixels, over the
constexpr int kHeight = 4100; // window's 2^24 for an overview
constexpr int kTile = 256;

// Level 0's pixel at (x, y): dark bands of varying blue on a light ground.
void pixelAt(int x, int y, std::uint8_t* rgb)
{
    if ((x / 97 + y / 89) % 3 == 0) {
        rgb[0] = 40;
        rgb[1] = 50;
        rgb[2] = std::uint8_t(100 + ((x ^ y) & 31));
    } else {
        rgb[0] = 230;
        rgb[1] = 220;
        rgb[2] = 210;
    }
}

// Level k of the pyramid samples level 0 every 2^k pixels.
bool writePyramid(const QString& path, int levels)
{
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (tiff == nullptr)
        return false;
    std::vector<std::uint8_t> tile(std::size_t(kTile) * kTile * 3);
    for (int level = 0; level < levels; ++level) {
        const int step = 1 << level;
        const int width = kWidth / step, height = kHeight / step;
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, level == 0 ? 0 : FILETYPE_REDUCEDIMAGE);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, std::uint32_t(kTile));
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, std::uint32_t(kTile));
        for (int top = 0; top < height; top += kTile)
            for (int left = 0; left < width; left += kTile) {
                for (int y = 0; y < kTile; ++y)
                    for (int x = 0; x < kTile; ++x)
                        pixelAt(std::min(left + x, width - 1) * step, std::min(top + y, height - 1) * step,
                                tile.data() + (std::size_t(y) * kTile + x) * 3);
                if (TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, std::uint32_t(left), std::uint32_t(top), 0, 0),
                                         tile.data(), tmsize_t(tile.size()))
                    < 0)
                    return false;
            }
        if (!TIFFWriteDirectory(tiff))
            return false;
    }
    TIFFClose(tiff);
    return true;
}

// Level 0's dark pixels at limit T by the packed rule, counted here.
std::uint64_t darkPixels(int limit)
{
    std::uint64_t dark = 0;
    std::uint8_t rgb[3];
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            pixelAt(x, y, rgb);
            if (rgb[0] + 256 * rgb[1] + 65536 * rgb[2] < 65793 * limit)
                ++dark;
        }
    return dark;
}

} // namespace

class SlidesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_slide = m_folder.filePath(QStringLiteral("section.tif"));
        QVERIFY(writePyramid(m_slide, 3));
    }

    void opensAtALevelThatFitsAndCountsLevelZero()
    {
        WindowHarness h;
        h.window->show();
        h.load(m_slide);
        QCOMPARE(h.window->loadedFile(), m_slide);
        // Level 1: the largest of at most 2^24 pixels; level 0 is never held.
        const QImage& shown = h.control<main_window::PictureSurface>("img")->picture();
        QCOMPARE(shown.size(), QSize(kWidth / 2, kHeight / 2));
        const QString told = h.window->findChild<QStatusBar*>()->currentMessage();
        QVERIFY2(told.startsWith(QStringLiteral("A slide of 4200 x 4100 pixels, shown from level 1 of 3 at 1/2:")),
                 qPrintable(told));
        QCOMPARE(h.window->findChild<QStatusBar*>()->accessibleName(), told);

        h.control<QLineEdit>("txtmez")->setText(QStringLiteral("120"));
        // Read while the count runs: the dialog, its progress and Cancel as
        // a screen reader finds them.
        QString cancelName, progressName;
        QTimer::singleShot(0, h.window.get(), [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            QVERIFY(dialog != nullptr);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Measuring the slide"));
            cancelName = QAccessible::queryAccessibleInterface(dialog->findChild<QPushButton*>("slideMeasuringCancel"))
                             ->text(QAccessible::Name);
            progressName = QAccessible::queryAccessibleInterface(
                               dialog->findChild<QProgressBar*>("slideMeasuringProgress"))
                               ->text(QAccessible::Name);
        });
        h.calculate();
        QCOMPARE(cancelName, QStringLiteral("Cancel"));
        QCOMPARE(progressName, QStringLiteral("Rows of level 0 counted"));

        const std::uint64_t dark = darkPixels(120);
        QCOMPARE(h.text("lblpixs"), QString::number(dark));
        // The areas by the calibration line, as for any picture: the default
        // line's slope times the pixels plus its intercept.
        QVERIFY(!h.text("lblplocha").isEmpty() && h.text("lblplocha") != QStringLiteral("unknown"));

        // skotula-measure counts the same pixels.
        QProcess program;
        program.start(QStringLiteral(SKOTULA_MEASURE_PROGRAM),
                      {QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("--limit"),
                       QStringLiteral("120"), m_slide});
        QVERIFY(program.waitForFinished(120000));
        const QList<QByteArray> lines = program.readAllStandardOutput().split('\n');
        const QList<QByteArray> header = lines.value(0).split(',');
        QVERIFY(lines.size() >= 2);
        const qsizetype column = header.indexOf("dark_pixels");
        QVERIFY(column >= 0);
        // The slope's quoted "0,062166" holds a comma: count from the end.
        const QList<QByteArray> fields = lines.value(1).split(',');
        QCOMPARE(fields.value(fields.size() - (header.size() - column)), QByteArray::number(qulonglong(dark)));
    }

    void cancelLeavesTheResultsAsTheyWere()
    {
        WindowHarness h;
        h.window->show();
        h.load(m_slide);
        QTimer::singleShot(0, h.window.get(), [] {
            QWidget* dialog = QApplication::activeModalWidget();
            QVERIFY(dialog != nullptr);
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        h.calculate();
        for (const char* result : {"lblplocha", "lblflek", "lblpixs"})
            QCOMPARE(h.text(result), QStringLiteral("unknown"));
        QCOMPARE(h.window->findChild<QStatusBar*>()->currentMessage(),
                 QStringLiteral("Measuring the slide was cancelled; the results are as they were."));
    }

private:
    QTemporaryDir m_folder;
    QString m_slide;
};

QTEST_MAIN(SlidesTest)
#include "test_slides.moc"
