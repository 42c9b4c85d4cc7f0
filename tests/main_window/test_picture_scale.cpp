// The calibration panel's choice of scale through the real window: the
// file's resolution and a reference object give the numbers skotula-measure
// gives for the same picture and options; the reference is outlined in its
// own colour and its flag is said beside the results; a picture without a
// resolution is refused with a message and nothing measured; the designed
// calibration line stays the default.

#include "main_window/picture_surface.h"
#include "window_harness.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QSpinBox>
#include <QStatusBar>

namespace {

// White, 300 dpi (11811 pixels per metre), three black objects: a 40 x 40
// square (1600 px), a 20 x 10 bar (200 px), a 15 x 15 square (225 px).
// `squareAtEdge` puts the large square against the left edge.
QImage scalePicture(bool squareAtEdge, bool withResolution = true)
{
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.fillRect(squareAtEdge ? 0 : 30, 40, 40, 40, Qt::black);
    painter.fillRect(150, 30, 20, 10, Qt::black);
    painter.fillRect(200, 120, 15, 15, Qt::black);
    painter.end();
    picture.setDotsPerMeterX(withResolution ? 11811 : 0);
    picture.setDotsPerMeterY(withResolution ? 11811 : 0);
    return picture;
}

QJsonObject programRow(const QString& path, const QStringList& options, const QString& limit = QStringLiteral("225"))
{
    QProcess program;
    program.start(QStringLiteral(SKOTULA_MEASURE_PROGRAM),
                  QStringList{QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--limit"), limit}
                      + options + QStringList{path});
    program.waitForFinished(60000);
    const QJsonDocument document = QJsonDocument::fromJson(program.readAllStandardOutput());
    if (document.isArray())
        return document.array().at(0).toObject();
    const QJsonObject whole = document.object();
    for (const char* key : {"pictures", "rows"})
        if (whole.contains(QLatin1String(key)))
            return whole.value(QLatin1String(key)).toArray().at(0).toObject();
    return whole;
}

QString fieldText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'f', 2);
    return QString();
}

} // namespace

class TestPictureScale : public QObject {
    Q_OBJECT

private slots:
    void numbersAsTheBatchProgram_data();
    void numbersAsTheBatchProgram();
    void fileWithoutResolutionMeasuresNothing();
    void designedDefaultAndReadableControls();
    void referenceIsNeverASpeckOrAHair();
    void referenceIsFoundInThePicturesOwnPixels();
};

void TestPictureScale::numbersAsTheBatchProgram_data()
{
    QTest::addColumn<int>("scale");
    QTest::addColumn<QString>("area");
    QTest::addColumn<int>("pick");
    QTest::addColumn<bool>("atEdge");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QRect>("outline");
    QTest::addColumn<QString>("flag");

    QTest::newRow("file's dpi") << 1 << QString() << 0 << false
                                << QStringList{"--scale", "dpi"} << QRect() << QString();
    QTest::newRow("largest") << 2 << "100" << 0 << false
                             << QStringList{"--reference-area", "100", "--reference", "largest"}
                             << QRect(30, 40, 40, 40) << QString("dpi");
    QTest::newRow("smallest, 1.4337 mm2") << 2 << "1.4337" << 1 << false
                                        << QStringList{"--reference-area", "1.4337", "--reference", "smallest"}
                                        << QRect(150, 30, 20, 10) << QString();
    QTest::newRow("at the edge") << 2 << "100" << 0 << true
                                 << QStringList{"--reference-area", "100", "--reference", "largest"}
                                 << QRect(0, 40, 40, 40) << QString("edge;dpi");
}

void TestPictureScale::numbersAsTheBatchProgram()
{
    QFETCH(int, scale);
    QFETCH(QString, area);
    QFETCH(int, pick);
    QFETCH(bool, atEdge);
    QFETCH(QStringList, options);
    QFETCH(QRect, outline);
    QFETCH(QString, flag);

    WindowHarness harness('.');
    const QString path = harness.write(scalePicture(atEdge), QStringLiteral("scale.png"));
    QVERIFY(!path.isEmpty());
    harness.load(path);
    harness.control<QComboBox>("cboscale")->setCurrentIndex(scale);
    if (!area.isEmpty()) {
        QVERIFY(harness.control<QLineEdit>("txtrefarea")->isEnabled());
        QTest::keyClicks(harness.control<QLineEdit>("txtrefarea"), area);
        harness.control<QComboBox>("cborefpick")->setCurrentIndex(pick);
    }
    harness.calculate();
    QVERIFY(harness.fakes.messages.shown.isEmpty());

    const QJsonObject row = programRow(path, options);
    QVERIFY2(!row.isEmpty(), "skotula-measure gave no row");
    QCOMPARE(harness.text("lblpixs"), QString::number(row.value("dark_pixels").toInteger()));
    QCOMPARE(harness.text("lblflek"), fieldText(row.value("dark_area_mm2")));
    QCOMPARE(harness.text("lblplocha"), fieldText(row.value("picture_area_mm2")));
    QCOMPARE(row.value("scale_flag").toString(), flag);

    // The arithmetic, written here: 25.4² / 300² mm2 a pixel by the file;
    // the reference's area over its pixels.
    const int dark = 1600 + 200 + 225;
    if (scale == 1) {
        QCOMPARE(harness.text("lblpixs").toInt(), dark);
    } else {
        const int referencePixels = outline.width() * outline.height();
        QCOMPARE(harness.text("lblpixs").toInt(), dark - referencePixels);
        const double slope = area.toDouble() / referencePixels;
        QCOMPARE(harness.text("lblflek"), QString::number(slope * (dark - referencePixels), 'f', 2));
    }

    auto* surface = harness.control<main_window::PictureSurface>("img");
    QCOMPARE(surface->reference().value_or(QRect()), outline);
    const QString note = harness.text("lblsource");
    QVERIFY2(note.contains(scale == 1 ? "Calibration: the file's dpi" : "Calibration: reference, "), qPrintable(note));
    const QString description = harness.control<QLabel>("lblflek")->accessibleDescription();
    const QString status = harness.window->findChild<QStatusBar*>()->currentMessage();
    if (flag.isEmpty()) {
        QVERIFY(!description.contains("flagged"));
        if (outline.isNull())
            QVERIFY(status.isEmpty());
        else
            QCOMPARE(status, QStringLiteral("Reference: %1 px at %2,%3,%4,%5 (outlined in orange).")
                                 .arg(outline.width() * outline.height())
                                 .arg(outline.x())
                                 .arg(outline.y())
                                 .arg(outline.width())
                                 .arg(outline.height()));
    } else {
        QVERIFY2(description.contains("flagged: " + flag), qPrintable(description));
        QVERIFY2(status.startsWith("Scale flagged: "), qPrintable(status));
        QVERIFY2(note.contains("flagged: " + flag), qPrintable(note));
    }
    if (!outline.isNull()) {
        // Drawn around the box in its own colour, at the zoom of 1.
        const QImage shot = surface->grab().toImage();
        const QPoint corner = surface->widgetRectOf(outline).topLeft() - QPoint(1, 1);
        QCOMPARE(shot.pixel(corner + QPoint(5, 0)), main_window::PictureSurface::kReferenceColour);
        if (qEnvironmentVariableIsSet("SKOTULA_SCALE_SCREENSHOT") && atEdge)
            harness.window->grab().save(qEnvironmentVariable("SKOTULA_SCALE_SCREENSHOT"));
    }
}

void TestPictureScale::fileWithoutResolutionMeasuresNothing()
{
    WindowHarness harness('.');
    const QString path = harness.write(scalePicture(false, false), QStringLiteral("plain.bmp"), "BMP");
    // Qt writes its 72 dpi default: the pixels per metre (offsets 38, 42) made 0.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    file.seek(38);
    file.write(QByteArray(8, '\0'));
    file.close();
    harness.load(path);
    harness.control<QComboBox>("cboscale")->setCurrentIndex(1);
    harness.calculate();
    QCOMPARE(harness.fakes.messages.shown.size(), 1);
    QVERIFY2(harness.fakes.messages.shown.first().text.contains("gives no scale"),
             qPrintable(harness.fakes.messages.shown.first().text));
    QCOMPARE(harness.text("lblpixs"), QStringLiteral("unknown"));
    QCOMPARE(harness.text("lblflek"), QStringLiteral("unknown"));
    // The picture stays unmarked.
    QCOMPARE(harness.control<main_window::PictureSurface>("img")->picture().pixel(100, 100), qRgb(255, 255, 255));
    QCOMPARE(harness.control<main_window::PictureSurface>("img")->picture().pixel(40, 50), qRgb(0, 0, 0));
}

void TestPictureScale::designedDefaultAndReadableControls()
{
    WindowHarness harness('.');
    auto* choice = harness.control<QComboBox>("cboscale");
    QCOMPARE(choice->currentIndex(), 0);
    QCOMPARE(choice->currentText(), QStringLiteral("Calibration line"));
    // At rest the panel is covered and its controls out of the keyboard's reach.
    QVERIFY(harness.control("scalebox")->isHidden());
    QVERIFY(!harness.control("txtrefarea")->isEnabled());

    // The panel shown with the designed key; the choice reached by Tab.
    harness.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(harness.window.get()));
    QWidget* focused = harness.window->focusWidget();
    QTest::keyRelease(focused ? focused : harness.window.get(), Qt::Key_G,
                      Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    QVERIFY(!harness.control("scalebox")->isHidden());
    choice->setFocus();
    QTest::keyClick(choice, Qt::Key_Down);
    QTest::keyClick(choice, Qt::Key_Down);
    QCOMPARE(choice->currentIndex(), 2);
    QVERIFY(harness.control("txtrefarea")->isEnabled());
    if (qEnvironmentVariableIsSet("SKOTULA_SCALE_SCREENSHOT"))
        harness.window->grab().save(qEnvironmentVariable("SKOTULA_SCALE_SCREENSHOT") + ".panel.png");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), harness.control("txtrefarea"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), harness.control("cborefpick"));

    // Screen readers: each control named, the captions' buddies set.
    for (const char* name : {"cboscale", "txtrefarea", "cborefpick"}) {
        QWidget* control = harness.control(name);
        QVERIFY2(!control->accessibleName().isEmpty(), name);
        QVERIFY2(!control->accessibleDescription().isEmpty(), name);
    }
    QCOMPARE(harness.control<QLabel>("lblscale")->buddy(), harness.control("cboscale"));
    QCOMPARE(harness.control<QLabel>("lblrefarea")->buddy(), harness.control("txtrefarea"));
}

// Smallest object on a scan with dust and a hair: the window takes the
// square, as skotula-measure does, outlines it with its pixels written
// beside, and says where it is; a floor above it leaves the picture without
// a reference (flagged missing, no areas).
void TestPictureScale::referenceIsNeverASpeckOrAHair()
{
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.fillRect(30, 40, 40, 40, Qt::black);   // the reference, 1600 px
    painter.fillRect(120, 100, 150, 80, Qt::black); // a leaf
    painter.fillRect(250, 20, 3, 1, Qt::black);     // dust
    painter.fillRect(90, 10, 1, 1, Qt::black);
    painter.fillRect(100, 150, 1, 45, Qt::black);   // a hair, 45 px
    painter.end();
    // 300 dpi, and the square's area at that resolution: no flag.
    picture.setDotsPerMeterX(11811);
    picture.setDotsPerMeterY(11811);
    WindowHarness harness('.');
    const QString path = harness.write(picture, QStringLiteral("dusty.png"));
    harness.load(path);
    harness.control<QComboBox>("cboscale")->setCurrentIndex(2);
    QTest::keyClicks(harness.control<QLineEdit>("txtrefarea"), QStringLiteral("11.47"));
    harness.control<QComboBox>("cborefpick")->setCurrentIndex(1);
    auto* floor = harness.control<QSpinBox>("spinrefmin");
    QVERIFY(floor->isEnabled());
    QCOMPARE(floor->value(), 0);
    QCOMPARE(QAccessible::queryAccessibleInterface(floor)->text(QAccessible::Name), QString("Reference at least"));
    harness.calculate();
    QVERIFY(harness.fakes.messages.shown.isEmpty());

    const QJsonObject row = programRow(path, {"--reference-area", "11.47", "--reference", "smallest"});
    QCOMPARE(row.value("reference_box").toString(), QString("30,40,40,40"));
    QCOMPARE(row.value("scale_flag").toString(), QString());
    auto* surface = harness.control<main_window::PictureSurface>("img");
    QCOMPARE(surface->reference().value_or(QRect()), QRect(30, 40, 40, 40));
    QCOMPARE(surface->referenceLabel(), QString("reference: 1600 px"));
    QCOMPARE(harness.window->findChild<QStatusBar*>()->currentMessage(),
             QString("Reference: 1600 px at 30,40,40,40 (outlined in orange)."));
    QCOMPARE(harness.text("lblpixs"), QString::number(row.value("dark_pixels").toInteger()));

    floor->setValue(20000);
    harness.calculate();
    QCOMPARE(surface->reference(), std::nullopt);
    QCOMPARE(harness.text("lblflek"), QString("unknown"));
    QVERIFY2(harness.window->findChild<QStatusBar*>()->currentMessage().contains(
                 "no object of at least 20000 pixels"),
             qPrintable(harness.window->findChild<QStatusBar*>()->currentMessage()));
}

// After a calculation has painted the dark pixels green (dark at any limit),
// the reference is still the one skotula-measure finds in the file at the
// new limit: a light grey leaf marked at 225 is no object at 100.
void TestPictureScale::referenceIsFoundInThePicturesOwnPixels()
{
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.fillRect(30, 40, 40, 40, Qt::black);                  // the reference, 1600 px
    painter.fillRect(120, 100, 150, 80, QColor(200, 200, 200)); // a pale leaf, dark at 225 only
    painter.end();
    picture.setDotsPerMeterX(11811); // 300 dpi, the square's 11.47 mm2: no flag
    picture.setDotsPerMeterY(11811);
    WindowHarness harness('.');
    const QString path = harness.write(picture, QStringLiteral("pale.png"));
    harness.load(path);
    harness.calculate();
    QVERIFY(harness.window->isPictureMarked());
    auto* surface = harness.control<main_window::PictureSurface>("img");
    QCOMPARE(surface->picture().pixel(150, 150), qRgb(0, 128, 0));

    harness.control<QLineEdit>("txtmez")->setText(QStringLiteral("100"));
    harness.control<QComboBox>("cboscale")->setCurrentIndex(2);
    harness.control<QLineEdit>("txtrefarea")->setText(QStringLiteral("11.47"));
    harness.control<QComboBox>("cborefpick")->setCurrentIndex(0); // the largest
    harness.calculate();
    QVERIFY(harness.fakes.messages.shown.isEmpty());
    const QJsonObject row = programRow(path, {"--reference-area", "11.47", "--reference", "largest"}, "100");
    QCOMPARE(row.value("reference_box").toString(), QString("30,40,40,40"));
    QCOMPARE(surface->reference().value_or(QRect()), QRect(30, 40, 40, 40));
    QCOMPARE(harness.window->findChild<QStatusBar*>()->currentMessage(),
             QString("Reference: 1600 px at 30,40,40,40 (outlined in orange)."));
}

QTEST_MAIN(TestPictureScale)
#include "test_picture_scale.moc"
