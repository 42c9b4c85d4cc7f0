// The calibration panel's choice of scale through the real window: the
// file's resolution and a reference object give the numbers skotula-measure
// gives for the same picture and options; the reference is outlined in its
// own colour and its flag is said beside the results; a picture without a
// resolution is refused with a message and nothing measured; the designed
// calibration line stays the default.

#include "main_window/picture_surface.h"
#include "tilted_photo.h"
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
#include <QRegularExpression>
#include <QTransform>
#include <QtMath>
#include <QSpinBox>
#include <QStatusBar>

#include <cmath>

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
    void geometryAsTheBatchProgram_data();
    void geometryAsTheBatchProgram();
    void badGeometryMeasuresNothing_data();
    void badGeometryMeasuresNothing();
    void choicesKeptForTheNextSession();
    void marksPickedOnThePicture();
    void marksFoundInThePicture_data();
    void marksFoundInThePicture();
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


void TestPictureScale::geometryAsTheBatchProgram_data()
{
    QTest::addColumn<int>("drawn");
    QTest::addColumn<int>("shape");       // the Shape box's index
    QTest::addColumn<int>("measure");     // edges, pixels
    QTest::addColumn<int>("perspective"); // auto, off
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("corrected"); // the perspective column's start
    QTest::addColumn<double>("darkTruthMm2"); // 0: not checked; below 0: expected more than 1 % off

    const QStringList square{"--reference-area", "400", "--reference", "smallest", "--reference-shape", "square"};
    const double leaf = M_PI * 35 * 20;
    QTest::newRow("square, edges, auto") << int(Drawn::Square) << 1 << 0 << 0 << square << "corrected" << leaf;
    // Uncorrected, the leaf is measured at the square's scale: off by more
    // than 1 % (the sign tells the test to expect it outside).
    QTest::newRow("square, edges, off") << int(Drawn::Square) << 1 << 0 << 1
                                        << square + QStringList{"--perspective", "off"} << "none" << -leaf;
    QTest::newRow("square, pixels") << int(Drawn::Square) << 1 << 1 << 0
                                    << square + QStringList{"--reference-measure", "pixels"} << QString() << 0.0;
    QTest::newRow("rectangle 30x20") << int(Drawn::Rectangle) << 2 << 0 << 0
                                     << QStringList{"--reference", "smallest", "--reference-shape", "rectangle:30x20"} << "corrected" << leaf;
    QTest::newRow("disc") << int(Drawn::Disc) << 3 << 0 << 0
                          << QStringList{"--reference-area", "314.159265", "--reference", "smallest", "--reference-shape", "disc"}
                          << "none: " << 0.0; // seen tilted, an ellipse: flagged shape
    QTest::newRow("four marks") << int(Drawn::Marks) << 0 << 0 << 0 << QStringList{"--marks", "140x90"}
                                << "corrected" << leaf + 4 * M_PI * 9;
}

// A drawn tilted photo (15 degrees one way, 10 the other): the window's
// areas, pixels, flags and geometry are the row skotula-measure writes for
// the same picture and settings, and the fitted quadrilateral is drawn on
// the picture in its own colour; corrected, the leaf is within 1 % of its
// true area.
void TestPictureScale::geometryAsTheBatchProgram()
{
    QFETCH(int, drawn);
    QFETCH(int, shape);
    QFETCH(int, measure);
    QFETCH(int, perspective);
    QFETCH(QStringList, options);
    QFETCH(QString, corrected);
    QFETCH(double, darkTruthMm2);

    const QTransform map = camera(15, 10);
    WindowHarness harness('.');
    const QString path = harness.write(tiltedPhoto(Drawn(drawn), map), QStringLiteral("tilted.png"));
    QVERIFY(!path.isEmpty());
    harness.load(path);
    // At the mid level between paper and ink, so the antialiased edges
    // count half in, half out, and the true areas can be checked.
    harness.control<QLineEdit>("txtmez")->setText(QStringLiteral("128"));
    QStringList marksAt;
    if (Drawn(drawn) == Drawn::Marks) {
        harness.control<QComboBox>("cboscale")->setCurrentIndex(3);
        QVERIFY(harness.control("txtmarksat")->isEnabled());
        QVERIFY(!harness.control("txtrefarea")->isEnabled());
        for (const QPointF centre : {QPointF(-70, -45), QPointF(70, -45), QPointF(70, 45), QPointF(-70, 45)}) {
            const QPointF at = map.map(centre);
            marksAt << QString::number(at.x(), 'f', 3) << QString::number(at.y(), 'f', 3);
        }
        QTest::keyClicks(harness.control<QLineEdit>("txtmarks"), QStringLiteral("140x90"));
        QTest::keyClicks(harness.control<QLineEdit>("txtmarksat"), marksAt.join(u','));
        options << QStringLiteral("--marks-at") << marksAt.join(u',');
    } else {
        harness.control<QComboBox>("cboscale")->setCurrentIndex(2);
        harness.control<QComboBox>("cborefshape")->setCurrentIndex(shape);
        QCOMPARE(harness.control("txtrefsides")->isEnabled(), shape == 2);
        if (shape == 2)
            QTest::keyClicks(harness.control<QLineEdit>("txtrefsides"), QStringLiteral("30x20"));
        else
            QTest::keyClicks(harness.control<QLineEdit>("txtrefarea"), options.at(1));
        harness.control<QComboBox>("cborefmeasure")->setCurrentIndex(measure);
        // The smallest: seen tilted, the reference's box is no square's, so
        // the leaf would come first as the largest.
        harness.control<QComboBox>("cborefpick")->setCurrentIndex(1);
    }
    harness.control<QComboBox>("cboperspective")->setCurrentIndex(perspective);
    harness.calculate();
    QVERIFY2(harness.fakes.messages.shown.isEmpty(),
             qPrintable(harness.fakes.messages.shown.isEmpty() ? QString() : harness.fakes.messages.shown[0].text));

    const QJsonObject row = programRow(path, options, QStringLiteral("128"));
    QVERIFY2(!row.isEmpty(), "skotula-measure gave no row");
    QCOMPARE(harness.text("lblpixs"), QString::number(row.value("dark_pixels").toInteger()));
    QCOMPARE(harness.text("lblflek"), fieldText(row.value("dark_area_mm2")));
    QCOMPARE(harness.text("lblplocha"), fieldText(row.value("picture_area_mm2")));
    // The note wraps within its room, which ends where the buttons end,
    // clear of the window's edge, and whole lines of it fit the room's
    // height: a longer note ends in an ellipsis, the whole of it in its
    // tooltip and description.
    auto* noteLabel = harness.control<QLabel>("lblsource");
    const QString shownNote = harness.text("lblsource");
    const QRect wrapped = noteLabel->fontMetrics().boundingRect(QRect(0, 0, noteLabel->width(), 1000),
                                                                 Qt::TextWordWrap, shownNote);
    QVERIFY2(wrapped.width() <= noteLabel->width(), qPrintable(shownNote));
    QVERIFY2(wrapped.height() <= noteLabel->height(), qPrintable(shownNote));
    QVERIFY(noteLabel->geometry().right() <= harness.control("Command2")->geometry().right());
    const QString note = noteLabel->toolTip().isEmpty() ? shownNote : noteLabel->toolTip();
    if (note != shownNote) {
        QVERIFY2(shownNote.endsWith(QChar(0x2026)), qPrintable(shownNote));
        QVERIFY2(note.startsWith(shownNote.chopped(1).trimmed()), qPrintable(note + " / " + shownNote));
        QVERIFY2(noteLabel->accessibleDescription().endsWith(QString(note).replace(u'\n', u' ')),
                 qPrintable(noteLabel->accessibleDescription()));
    }
    const QString flag = row.value("scale_flag").toString();
    QCOMPARE(note.contains("flagged: "), !flag.isEmpty());
    if (!flag.isEmpty())
        QVERIFY2(note.contains("flagged: " + flag), qPrintable(note));

    // The geometry as the row gives it, in the results' descriptions and on
    // the status line.
    const QString description = harness.control<QLabel>("lblflek")->accessibleDescription();
    const QString status = harness.window->findChild<QStatusBar*>()->currentMessage();
    const QString rowPerspective = row.value("perspective").toString();
    if (!corrected.isNull()) {
        QVERIFY2(rowPerspective.startsWith(corrected), qPrintable(rowPerspective));
        QVERIFY2(description.contains("perspective " + rowPerspective), qPrintable(description));
        QVERIFY2(status.contains("perspective " + rowPerspective), qPrintable(status));
        if (row.value("tilt_deg").isDouble())
            QVERIFY2(status.contains(QStringLiteral("ilt %1\u00b0").arg(row.value("tilt_deg").toDouble(), 0, 'f', 2)),
                     qPrintable(status));
        // On the line to 6 significant digits; in the row's digits in the
        // results' descriptions and the line's tooltip.
        const QRegularExpression centreScale(QStringLiteral("([0-9.e-]+) mm2/px at the centre"));
        const QRegularExpressionMatch centre = centreScale.match(status);
        QVERIFY2(centre.hasMatch(), qPrintable(status));
        const double rowScale = row.value("scale_mm2_per_pixel").toDouble();
        QCOMPARE(centre.captured(1), QString::number(rowScale, 'g', 6));
        const QString tip = harness.window->findChild<QStatusBar*>()->toolTip();
        for (const QString& full : {description, tip}) {
            const QRegularExpressionMatch exact = centreScale.match(full);
            QVERIFY2(exact.hasMatch(), qPrintable(full));
            QCOMPARE(exact.captured(1).toDouble(), rowScale);
        }
        QVERIFY2(status.contains("sides " + row.value("reference_sides").toString() + " px"), qPrintable(status));
    } else {
        QVERIFY(!status.contains("perspective"));
        QVERIFY(!description.contains("perspective"));
    }

    // The quadrilateral the scale comes from, drawn in blue over the
    // picture: the fitted corners near the drawn ones (the marks' centres
    // exactly as typed).
    auto* surface = harness.control<main_window::PictureSurface>("img");
    const QPolygonF fitted = surface->fittedOutline();
    const bool hasCorners = corrected == "corrected" || (measure == 0 && perspective == 1);
    QCOMPARE(fitted.size(), hasCorners ? 4 : 0);
    if (hasCorners) {
        const QPointF drawnTopLeft = Drawn(drawn) == Drawn::Marks   ? QPointF(-70, -45)
                                     : Drawn(drawn) == Drawn::Square ? QPointF(-62, -15)
                                                                     : QPointF(-70, -15);
        const QPointF offBy = fitted.first() - map.map(drawnTopLeft);
        QVERIFY2(std::hypot(offBy.x(), offBy.y()) < (Drawn(drawn) == Drawn::Marks ? 0.001 : 1.0),
                 qPrintable(QStringLiteral("%1,%2").arg(fitted.first().x()).arg(fitted.first().y())));
        // At the middle of the top side, on the widget at the zoom of 1.
        const QImage shot = surface->grab().toImage();
        const QPointF middle = (fitted[0] + fitted[1]) / 2 + QPointF(surface->contentsRect().topLeft());
        bool blue = false;
        for (int dy = -1; dy <= 1; ++dy)
            blue = blue || qBlue(shot.pixel(middle.toPoint() + QPoint(0, dy))) > 200
                               && qGreen(shot.pixel(middle.toPoint() + QPoint(0, dy))) < 150;
        QVERIFY2(blue, "no blue outline on the fitted top side");
        if (qEnvironmentVariableIsSet("SKOTULA_SCALE_SCREENSHOT")) {
            harness.window->grab().save(qEnvironmentVariable("SKOTULA_SCALE_SCREENSHOT") + '.'
                                        + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_')
                                              .remove(u',')
                                        + ".png");
        }
    }
    if (darkTruthMm2 != 0) {
        const double dark = harness.text("lblflek").toDouble();
        const double off = std::abs(dark / std::abs(darkTruthMm2) - 1);
        QVERIFY2(darkTruthMm2 > 0 ? off < 0.01 : off > 0.01,
                 qPrintable(QStringLiteral("%1 against %2").arg(dark).arg(std::abs(darkTruthMm2))));
    }
}

void TestPictureScale::badGeometryMeasuresNothing_data()
{
    QTest::addColumn<QString>("marks");
    QTest::addColumn<QString>("centres");
    QTest::addColumn<QString>("said");

    QTest::newRow("three on a line") << "150x100" << "10,10,100,10,200,10,50,200" << "make no quadrilateral";
    QTest::newRow("anticlockwise") << "150x100" << "10,10,10,200,200,200,200,10" << "make no quadrilateral";
    QTest::newRow("seven numbers") << "150x100" << "10,10,200,10,200,200,10" << "not eight numbers";
    QTest::newRow("negative") << "150x100" << "-1,10,200,10,200,200,10,200" << "not eight numbers";
    QTest::newRow("no rectangle") << "150" << "10,10,200,10,200,200,10,200" << "not two numbers";
}

// Marks that give no quadrilateral, or texts that are no marks: a message,
// and the picture and results as they were.
void TestPictureScale::badGeometryMeasuresNothing()
{
    QFETCH(QString, marks);
    QFETCH(QString, centres);
    QFETCH(QString, said);

    WindowHarness harness('.');
    const QString path = harness.write(tiltedPhoto(Drawn::Marks, camera(0, 0)), QStringLiteral("marks.png"));
    harness.load(path);
    harness.control<QComboBox>("cboscale")->setCurrentIndex(3);
    QTest::keyClicks(harness.control<QLineEdit>("txtmarks"), marks);
    QTest::keyClicks(harness.control<QLineEdit>("txtmarksat"), centres);
    harness.calculate();
    QCOMPARE(harness.fakes.messages.shown.size(), 1);
    QVERIFY2(harness.fakes.messages.shown.first().text.contains(said),
             qPrintable(harness.fakes.messages.shown.first().text));
    QCOMPARE(harness.text("lblflek"), QStringLiteral("unknown"));
    QVERIFY(harness.control<main_window::PictureSurface>("img")->fittedOutline().isEmpty());
    QCOMPARE(harness.control<main_window::PictureSurface>("img")->picture().pixel(320, 240), qRgb(0, 0, 0));
}

// What the Scale group was left at is kept with the settings service and
// read back by the next window; a user who never touched it leaves nothing
// and sees the designed default; a kept value that makes no sense is
// ignored.
void TestPictureScale::choicesKeptForTheNextSession()
{
    WindowHarness harness('.');
    QVERIFY(harness.fakes.settings.values.isEmpty());
    harness.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(harness.window.get()));
    QTest::keyRelease(harness.window->focusWidget() ? harness.window->focusWidget() : harness.window.get(), Qt::Key_G,
                      Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    // By the keyboard alone: the scale, then Tab through the reference's
    // controls in reading order to its shape, a rectangle's sides, how it
    // is measured.
    auto* choice = harness.control<QComboBox>("cboscale");
    choice->setFocus();
    QTest::keyClick(choice, Qt::Key_Down);
    QTest::keyClick(choice, Qt::Key_Down);
    QCOMPARE(choice->currentText(), QStringLiteral("Reference object"));
    const auto tab = [] {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        return QApplication::focusWidget()->objectName();
    };
    // Perspective waits for a square or rectangle: disabled, it is passed.
    QCOMPARE(tab(), QStringLiteral("txtrefarea"));
    QCOMPARE(tab(), QStringLiteral("cborefpick"));
    QCOMPARE(tab(), QStringLiteral("spinrefmin"));
    QCOMPARE(tab(), QStringLiteral("cborefshape"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(harness.control<QComboBox>("cborefshape")->currentText(), QStringLiteral("rectangle"));
    QCOMPARE(tab(), QStringLiteral("txtrefsides"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("40x25"));
    QCOMPARE(tab(), QStringLiteral("cborefmeasure"));
    QVERIFY(harness.control("cboperspective")->isEnabled());
    harness.control("cboperspective")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);

    QCOMPARE(harness.fakes.settings.values.value("scale/choice"), QStringLiteral("2"));
    QCOMPARE(harness.fakes.settings.values.value("scale/shape"), QStringLiteral("2"));
    QCOMPARE(harness.fakes.settings.values.value("scale/sides"), QStringLiteral("40x25"));
    QCOMPARE(harness.fakes.settings.values.value("scale/perspective"), QStringLiteral("1"));

    // The next session.
    harness.fakes.settings.values.insert("scale/measure", QStringLiteral("7"));
    harness.window.reset();
    harness.window = std::make_unique<main_window::MainWindow>(harness.fakes.services());
    QCOMPARE(harness.control<QComboBox>("cboscale")->currentIndex(), 2);
    QCOMPARE(harness.control<QComboBox>("cborefshape")->currentText(), QStringLiteral("rectangle"));
    QCOMPARE(harness.control<QLineEdit>("txtrefsides")->text(), QStringLiteral("40x25"));
    QVERIFY(harness.control("txtrefsides")->isEnabled());
    QCOMPARE(harness.control<QComboBox>("cboperspective")->currentText(), QStringLiteral("off"));
    QCOMPARE(harness.control<QComboBox>("cborefmeasure")->currentText(), QStringLiteral("edges"));

    // What screen readers read of the new controls: the caption's text as
    // the name (a combo box reads its current item, its caption labelling
    // it), the rest in the description.
    for (const char* name : {"cborefshape", "txtrefsides", "cborefmeasure", "cboperspective", "txtmarks", "txtmarksat"}) {
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(harness.control(name));
        QVERIFY2(control, name);
        QVERIFY2(!control->text(QAccessible::Description).isEmpty(), name);
        bool labelled = false;
        for (QLabel* label : harness.control("scalebox")->findChildren<QLabel*>())
            if (label->buddy() == harness.control(name))
                labelled = label->text() == harness.control(name)->accessibleName() + u':';
        QVERIFY2(labelled, name);
    }
}

// Four clicks on the marks, clockwise: each takes the centre of the dark
// spot under it (within a quarter of a pixel of the drawn centre: a tilted
// dot's centroid is not quite its centre's image), a click on
// paper or on the leaf takes nothing, and a fifth click starts again; the
// marks so picked measure as skotula-measure with those centres.
void TestPictureScale::marksPickedOnThePicture()
{
    const QTransform map = camera(15, 10);
    WindowHarness harness('.');
    const QString path = harness.write(tiltedPhoto(Drawn::Marks, map), QStringLiteral("marks.png"));
    harness.load(path);
    harness.control<QLineEdit>("txtmez")->setText(QStringLiteral("128"));
    auto* surface = harness.control<main_window::PictureSurface>("img");
    auto* centres = harness.control<QLineEdit>("txtmarksat");
    auto* status = harness.window->findChild<QStatusBar*>();
    const auto click = [surface](QPointF picturePoint) {
        QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier,
                          surface->contentsRect().topLeft() + picturePoint.toPoint());
    };
    const QPointF drawn[] = {QPointF(-70, -45), QPointF(70, -45), QPointF(70, 45), QPointF(-70, 45)};

    // Not asked for: a click leaves the box alone.
    click(map.map(drawn[0]));
    QVERIFY(centres->text().isEmpty());

    harness.control<QComboBox>("cboscale")->setCurrentIndex(3);
    click(QPointF(320, 30));      // paper
    click(map.map(QPointF(20, 5))); // the leaf: far more than a mark
    QVERIFY(centres->text().isEmpty());
    QVERIFY2(status->currentMessage().startsWith("No mark at"), qPrintable(status->currentMessage()));
    for (const QPointF& centre : drawn)
        click(map.map(centre) + QPointF(1.6, -1.2)); // off the middle, inside the dot
    const QStringList numbers = centres->text().split(u',');
    QCOMPARE(numbers.size(), 8);
    for (int k = 0; k < 4; ++k) {
        const QPointF truth = map.map(drawn[k]);
        QVERIFY2(std::abs(numbers[2 * k].toDouble() - truth.x()) < 0.25
                     && std::abs(numbers[2 * k + 1].toDouble() - truth.y()) < 0.25,
                 qPrintable(centres->text() + QStringLiteral(" against %1,%2").arg(truth.x()).arg(truth.y())));
    }
    QVERIFY2(status->currentMessage().startsWith("Mark 4 of 4"), qPrintable(status->currentMessage()));

    QTest::keyClicks(harness.control<QLineEdit>("txtmarks"), QStringLiteral("140x90"));
    harness.calculate();
    QVERIFY(harness.fakes.messages.shown.isEmpty());
    const QJsonObject row =
        programRow(path, {"--marks", "140x90", "--marks-at", centres->text()}, QStringLiteral("128"));
    QCOMPARE(harness.text("lblflek"), fieldText(row.value("dark_area_mm2")));
    QCOMPARE(row.value("perspective").toString(), QStringLiteral("corrected"));

    // A fifth click starts the list again.
    click(map.map(drawn[2]));
    QCOMPARE(centres->text().split(u',').size(), 2);
}

QTEST_MAIN(TestPictureScale)
void TestPictureScale::marksFoundInThePicture_data()
{
    QTest::addColumn<bool>("withoutBottomLeft");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("said"); // in the status line's reasons

    QTest::newRow("four dots") << false << QString() << QString();
    QTest::newRow("bottom-left missing") << true << QStringLiteral("missing")
                                         << QStringLiteral("no mark was found in the bottom-left quarter");
}

// Centres left empty: the window finds the four marks in the picture as
// skotula-measure --marks WxH does, with the same row (the marks no dark
// pixels), shows their centres in the Centres box in grey and on the status
// line, and draws the quadrilateral they make; a mark missing leaves the
// picture without a scale, for the batch program's reason.
void TestPictureScale::marksFoundInThePicture()
{
    QFETCH(bool, withoutBottomLeft);
    QFETCH(QString, flag);
    QFETCH(QString, said);

    const QTransform map = camera(15, 10);
    const QPointF drawn[] = {QPointF(-70, -45), QPointF(70, -45), QPointF(70, 45), QPointF(-70, 45)};
    QImage picture = tiltedPhoto(Drawn::Marks, map);
    if (withoutBottomLeft) {
        QPainter painter(&picture);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.setTransform(map);
        painter.drawEllipse(drawn[3], 5, 5);
    }
    WindowHarness harness('.');
    const QString path = harness.write(picture, QStringLiteral("marks.png"));
    QVERIFY(!path.isEmpty());
    harness.load(path);
    harness.control<QLineEdit>("txtmez")->setText(QStringLiteral("128"));
    harness.control<QComboBox>("cboscale")->setCurrentIndex(3);
    QTest::keyClicks(harness.control<QLineEdit>("txtmarks"), QStringLiteral("140x90"));
    auto* centres = harness.control<QLineEdit>("txtmarksat");
    QVERIFY(centres->text().isEmpty());
    harness.calculate();
    QVERIFY2(harness.fakes.messages.shown.isEmpty(),
             qPrintable(harness.fakes.messages.shown.isEmpty() ? QString() : harness.fakes.messages.shown[0].text));

    const QJsonObject row = programRow(path, {"--marks", "140x90"}, QStringLiteral("128"));
    QVERIFY2(!row.isEmpty(), "skotula-measure gave no row");
    QCOMPARE(harness.text("lblpixs"), QString::number(row.value("dark_pixels").toInteger()));
    // An area the row leaves empty the window calls unknown.
    const auto areaText = [](const QJsonValue& value) {
        return fieldText(value).isEmpty() ? QStringLiteral("unknown") : fieldText(value);
    };
    QCOMPARE(harness.text("lblflek"), areaText(row.value("dark_area_mm2")));
    QCOMPARE(harness.text("lblplocha"), areaText(row.value("picture_area_mm2")));
    QCOMPARE(row.value("scale_flag").toString(), flag);
    const QString note = harness.text("lblsource");
    const QString status = harness.window->findChild<QStatusBar*>()->currentMessage();
    auto* surface = harness.control<main_window::PictureSurface>("img");
    QVERIFY(centres->text().isEmpty());
    if (withoutBottomLeft) {
        QCOMPARE(harness.text("lblflek"), QStringLiteral("unknown"));
        QVERIFY2(note.contains("flagged: " + flag), qPrintable(note));
        QVERIFY2(status.contains("Scale flagged: " + said), qPrintable(status));
        QCOMPARE(centres->placeholderText(), QStringLiteral("none found"));
        QVERIFY(surface->fittedOutline().isEmpty());
        return;
    }
    QVERIFY2(!note.contains("flagged"), qPrintable(note));
    QCOMPARE(row.value("perspective").toString(), QStringLiteral("corrected"));
    QVERIFY2(status.contains("perspective corrected"), qPrintable(status));
    QVERIFY2(status.contains("sides " + row.value("reference_sides").toString() + " px"), qPrintable(status));
    // The marks are no dark pixels: the leaf alone, within 1 % of its area.
    const double leaf = M_PI * 35 * 20;
    QVERIFY2(std::abs(harness.text("lblflek").toDouble() / leaf - 1) < 0.01, qPrintable(harness.text("lblflek")));

    // The centres found: in grey in the box, on the status line, and the
    // corners of the quadrilateral drawn, each near its dot's centre.
    const QString found = centres->placeholderText();
    QVERIFY2(status.contains("Marks found at " + found + '.'), qPrintable(status));
    const QStringList numbers = found.split(u',');
    QCOMPARE(numbers.size(), 8);
    const QPolygonF fitted = surface->fittedOutline();
    QCOMPARE(fitted.size(), 4);
    for (int k = 0; k < 4; ++k) {
        const QPointF at(numbers[2 * k].toDouble(), numbers[2 * k + 1].toDouble());
        const QPointF truth = map.map(drawn[k]);
        QVERIFY2(std::hypot(at.x() - truth.x(), at.y() - truth.y()) < 0.25, qPrintable(found));
        QVERIFY2(std::hypot(at.x() - fitted[k].x(), at.y() - fitted[k].y()) < 1e-6, qPrintable(found));
    }

    // Another picture loaded: the centres found in this one are not its own.
    harness.load(harness.write(tiltedPhoto(Drawn::Square, map), QStringLiteral("another.png")));
    QCOMPARE(centres->placeholderText(), QString());
    QVERIFY(centres->text().isEmpty());
}

#include "test_picture_scale.moc"
