// "Calculate area" through the real window: counts, green marking, the three
// labels, the busy pointer and progress bar, and calibration texts that are
// no numbers.

#include "calib/calibration_panel.h"
#include "main_window/picture_surface.h"
#include "window_harness.h"

#include <QAccessible>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>

namespace {

// One column per colour, three rows of each. With T = 100 the packed test
// makes these dark: grey 99, (255, 255, 99) since blue decides first, black,
// and the marking green; light: grey 100 (equal is light), (0, 0, 101), white.
const QRgb kColumns[] = {qRgb(99, 99, 99),  qRgb(100, 100, 100), qRgb(255, 255, 99), qRgb(0, 0, 101),
                         qRgb(0, 0, 0),     qRgb(255, 255, 255), qRgb(0, 128, 0)};
constexpr int kRows = 3;
const QRgb kGreen = qRgb(0, 128, 0);

QImage columnsPicture()
{
    const int width = int(std::size(kColumns));
    QImage picture(width, kRows, QImage::Format_RGB32);
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, kColumns[x]);
    return picture;
}

// The rule, written out slowly: R + 256 G + 65536 B against the grey (T, T, T).
bool isDark(QRgb pixel, double limit)
{
    const double packed = qRed(pixel) + 256.0 * qGreen(pixel) + 65536.0 * qBlue(pixel);
    return packed < limit + 256.0 * limit + 65536.0 * limit;
}

} // namespace

class TestAreaCalculation : public QObject {
    Q_OBJECT

private slots:
    void marksCountsAndShowsAreas_data();
    void marksCountsAndShowsAreas();
    void badCalibrationTextChangesNothing_data();
    void badCalibrationTextChangesNothing();
    void resultsSayWhichCalibrationAndTheFilesResolution_data();
    void resultsSayWhichCalibrationAndTheFilesResolution();
};

void TestAreaCalculation::marksCountsAndShowsAreas_data()
{
    QTest::addColumn<char>("separator");
    QTest::addColumn<QString>("slope");
    QTest::addColumn<QString>("intercept");
    QTest::addColumn<QString>("limitText");
    QTest::addColumn<double>("limit");
    QTest::addColumn<QString>("pictureArea");
    QTest::addColumn<QString>("darkArea");
    QTest::addColumn<QString>("darkPixels");

    // 21 pixels in all.
    QTest::newRow("comma locale, T 100") << ',' << "0,5" << "1" << "100" << 100.0 << "11,50" << "7,00" << "12";
    QTest::newRow("dot locale, T 100") << '.' << "0.25" << "-2.5" << "100" << 100.0 << "2.75" << "0.50" << "12";
    QTest::newRow("T 0: nothing dark, dark area is the intercept")
        << ',' << "0,062166" << "-2,045003" << "0" << 0.0 << "-0,74" << "-2,05" << "0";
    QTest::newRow("no number: T 0") << ',' << "1" << "0" << "dark" << 0.0 << "21,00" << "0,00" << "0";
    QTest::newRow("T 255: all but white") << ',' << "1" << "0" << "255" << 255.0 << "21,00" << "18,00" << "18";
    // (255, 255, 99) packs above the grey 99.5: light this time.
    QTest::newRow("T 99.5 read with a dot") << '.' << "1" << "0" << "99.5" << 99.5 << "21.00" << "9.00" << "9";
}

void TestAreaCalculation::marksCountsAndShowsAreas()
{
    QFETCH(char, separator);
    QFETCH(QString, slope);
    QFETCH(QString, intercept);
    QFETCH(QString, limitText);
    QFETCH(double, limit);
    QFETCH(QString, pictureArea);
    QFETCH(QString, darkArea);
    QFETCH(QString, darkPixels);

    WindowHarness h(separator);
    const QImage original = columnsPicture();
    h.load(h.write(original, "columns.bmp"));
    QCOMPARE(h.fakes.messages.texts(), QStringList());
    h.fakes.busyPointer.events.clear(); // the load's; the calculation's are counted below
    h.control<QLineEdit>("txtsmer")->setText(slope);
    h.control<QLineEdit>("txtusek")->setText(intercept);
    h.control<QLineEdit>("txtmez")->setText(limitText);

    h.calculate();

    QCOMPARE(h.fakes.messages.texts(), QStringList());
    QCOMPARE(h.text("lblplocha"), pictureArea);
    QCOMPARE(h.text("lblflek"), darkArea);
    QCOMPARE(h.text("lblpixs"), darkPixels);
    QCOMPARE(h.window->limitColor(), std::optional<double>(limit * 65793.0));
    QCOMPARE(h.fakes.busyPointer.events, (QStringList{"busy", "normal"}));
    auto* gauge = h.control<QProgressBar>("gauge");
    QCOMPARE(gauge->maximum(), original.width());
    QCOMPARE(gauge->value(), original.width() - 1);

    const QImage& marked = h.control<main_window::PictureSurface>("img")->picture();
    for (int y = 0; y < original.height(); ++y)
        for (int x = 0; x < original.width(); ++x) {
            const QRgb expected = isDark(original.pixel(x, y), limit) ? kGreen : original.pixel(x, y);
            QCOMPARE(marked.pixel(x, y) & 0xFFFFFF, expected & 0xFFFFFF);
        }

    // Green reads as dark again for T of 1 or more, so a second press counts
    // the same.
    h.calculate();
    QCOMPARE(h.text("lblpixs"), darkPixels);
    QCOMPARE(h.text("lblflek"), darkArea);
}

void TestAreaCalculation::badCalibrationTextChangesNothing_data()
{
    QTest::addColumn<QString>("slope");
    QTest::addColumn<QString>("intercept");
    QTest::addColumn<QString>("fieldWord");
    QTest::addColumn<QString>("badText");

    QTest::newRow("slope not a number") << "abc" << "-2,045003" << "slope" << "abc";
    QTest::newRow("slope empty") << "" << "-2,045003" << "slope" << "";
    QTest::newRow("intercept not a number") << "0,062166" << "1,2x" << "intercept" << "1,2x";
    QTest::newRow("both bad: slope named first") << "?" << "!" << "slope" << "?";
    // Quoted in part: the whole would run the box off the screen.
    QTest::newRow("intercept pasted, very long") << "1" << QString(30000, 'x') << "intercept"
                                                 << QString(80, 'x') + QChar(0x2026);
    QTest::newRow("slope beyond single precision") << "1e39" << "0" << "is out of range" << "1e39";
    QTest::newRow("line break and NUL shown as ?") << QString::fromUtf8("1\n2\0" "3", 5) << "0" << "slope"
                                                  << "1?2?3";
}

void TestAreaCalculation::badCalibrationTextChangesNothing()
{
    QFETCH(QString, slope);
    QFETCH(QString, intercept);
    QFETCH(QString, fieldWord);
    QFETCH(QString, badText);

    WindowHarness h(',');
    const QImage original = columnsPicture();
    h.load(h.write(original, "columns.bmp"));
    h.fakes.busyPointer.events.clear(); // the load's; the calculation must add none
    h.control<QLineEdit>("txtsmer")->setText(slope);
    h.control<QLineEdit>("txtusek")->setText(intercept);
    h.control<QLineEdit>("txtmez")->setText("255");
    auto* gauge = h.control<QProgressBar>("gauge");
    const int gaugeMaximum = gauge->maximum();

    h.calculate();

    QCOMPARE(h.fakes.messages.shown.size(), 1);
    const QString message = h.fakes.messages.shown[0].text;
    QVERIFY2(message.contains(fieldWord) && message.contains('"' + badText + '"'), qPrintable(message));
    QVERIFY(!h.fakes.messages.shown[0].question);
    QCOMPARE(h.fakes.busyPointer.events, QStringList());
    QVERIFY(!h.window->limitColor().has_value());
    QCOMPARE(gauge->maximum(), gaugeMaximum);
    QCOMPARE(gauge->value(), 0);
    for (const char* result : {"lblplocha", "lblflek", "lblpixs"})
        QCOMPARE(h.text(result), QString("unknown"));
    QCOMPARE(h.control<main_window::PictureSurface>("img")->picture(), original);
    QCOMPARE(h.control<QLineEdit>("txtsmer")->text(), slope);
}

void TestAreaCalculation::resultsSayWhichCalibrationAndTheFilesResolution_data()
{
    QTest::addColumn<QString>("calibFile"); // calib.cfg's content; empty: no file
    QTest::addColumn<QString>("step");      // "", "typed", "fitted"
    QTest::addColumn<QString>("words");

    // The slope's square pixel: 25.4 mm / sqrt(0.062166 mm2) = 101.87 dpi.
    QTest::newRow("the defaults") << "" << "" << "the defaults (101,9 dpi)";
    // 0.00716 mm2 a pixel is about 300 dpi.
    QTest::newRow("calib.cfg") << "\"0,00716\",\"0\"\r\n" << "" << "calib.cfg (300,2 dpi)";
    QTest::newRow("typed in") << "" << "typed" << "typed in (254 dpi)";
    QTest::newRow("fitted") << "" << "fitted" << "fitted at limit 180 (101,9 dpi)";
}

// Where the results are, the window says where their calibration came from
// (beside the file's own resolution, so a calibration for another scanner
// setting stands out), shown and read by screen readers, without a change
// to the designed window at rest.
void TestAreaCalculation::resultsSayWhichCalibrationAndTheFilesResolution()
{
    QFETCH(QString, calibFile);
    QFETCH(QString, step);
    QFETCH(QString, words);

    WindowHarness h;
    if (!calibFile.isEmpty()) {
        QFile file(h.folder.filePath("calib.cfg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(calibFile.toLatin1());
        file.close();
        h.window = std::make_unique<main_window::MainWindow>(h.fakes.services());
    }
    auto* note = h.control<QLabel>("lblsource");
    QVERIFY(note);
    QVERIFY(note->isHidden());

    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::black);
    picture.setDotsPerMeterX(11811); // 300 dpi
    picture.setDotsPerMeterY(11811);
    h.load(h.write(picture, "scan.png"));
    QVERIFY(!note->isHidden());
    QCOMPARE(note->text(), QString("30 \u00d7 20 px, 300 dpi"));

    if (step == "typed") {
        auto* slope = h.control<QLineEdit>("txtsmer");
        slope->selectAll();
        QTest::keyClicks(slope, "0,01");
    } else if (step == "fitted") {
        h.window->findChild<calib::CalibrationPanel*>()->showFittedLimit("180");
    }
    h.calculate();
    QCOMPARE(note->text(), QStringLiteral("30 \u00d7 20 px, 300 dpi\nCalibration: ") + words);
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(note);
    QCOMPARE(read->text(QAccessible::Name), note->text());
    for (const char* result : {"lblplocha", "lblflek"}) {
        const QString description =
            QAccessible::queryAccessibleInterface(h.control(result))->text(QAccessible::Description);
        QVERIFY2(description.endsWith(QStringLiteral(", calibration: ") + words), qPrintable(description));
    }
    // Inside the room the design left under the results.
    QVERIFY(note->geometry().bottom() < h.control("Command2")->geometry().top());
    QVERIFY(note->geometry().top() > h.control("lblpixs")->geometry().bottom());
    QVERIFY(note->heightForWidth(note->width()) <= note->height());

    // A file without a resolution shows its size alone.
    picture.setDotsPerMeterX(0);
    QImage bare(8, 4, QImage::Format_RGB32);
    bare.fill(Qt::white);
    const QString path = h.folder.filePath("bare.bmp");
    QFile bmp(path);
    QVERIFY(bmp.open(QIODevice::WriteOnly));
    QVERIFY(bare.save(&bmp, "BMP"));
    bmp.close();
    // BMP keeps pixels per metre in bytes 38..45: zero them.
    QVERIFY(bmp.open(QIODevice::ReadWrite));
    QByteArray bytes = bmp.readAll();
    for (int i = 38; i < 46; ++i)
        bytes[i] = 0;
    bmp.seek(0);
    bmp.write(bytes);
    bmp.close();
    h.load(path);
    QCOMPARE(note->text(), QString("8 \u00d7 4 px"));
}

QTEST_MAIN(TestAreaCalculation)
#include "test_area_calculation.moc"
