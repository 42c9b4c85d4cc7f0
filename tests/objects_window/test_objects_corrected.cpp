// The Objects window under a scale from a reference or four marks on a
// tilted photo: each object's area is its true area, as skotula-measure's
// objects file gives it (Save CSV the same bytes), and the marks found in
// the picture are no objects, as they are none there.

#include "objects_harness.h"

#include "tests/batch/program_run.h"
#include "tests/main_window/tilted_photo.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

#include <cmath>

namespace {

// A row of the objects file, split at its commas (none is quoted here).
QStringList fields(const QByteArray& line)
{
    return QString::fromUtf8(line).trimmed().split(u',');
}

} // namespace

class TestObjectsCorrected : public QObject {
    Q_OBJECT

private slots:
    void areasAsTheObjectsFile_data();
    void areasAsTheObjectsFile();
};

void TestObjectsCorrected::areasAsTheObjectsFile_data()
{
    QTest::addColumn<int>("drawn");
    QTest::addColumn<int>("perspective"); // the Perspective box: auto, off
    QTest::addColumn<bool>("typedCentres");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("rows");        // the objects in the table
    QTest::addColumn<bool>("corrected");  // the leaf within 1 % of its true area

    const QStringList square{"--reference-area", "400", "--reference", "smallest", "--reference-shape", "square"};
    QTest::newRow("square, corrected") << int(Drawn::Square) << 0 << false << square << 1 << true;
    // One mm2 per pixel, the square's: the leaf more than 1 % off.
    QTest::newRow("square, perspective off") << int(Drawn::Square) << 1 << false
                                             << square + QStringList{"--perspective", "off"} << 1 << false;
    // Found, the marks are no objects; typed, they are four objects as
    // they are dark pixels (as with --marks-at).
    QTest::newRow("four marks found") << int(Drawn::Marks) << 0 << false << QStringList{"--marks", "140x90"} << 1
                                      << true;
    QTest::newRow("four marks typed") << int(Drawn::Marks) << 0 << true << QStringList{"--marks", "140x90"} << 5
                                      << true;
}

void TestObjectsCorrected::areasAsTheObjectsFile()
{
    QFETCH(int, drawn);
    QFETCH(int, perspective);
    QFETCH(bool, typedCentres);
    QFETCH(QStringList, options);
    QFETCH(int, rows);
    QFETCH(bool, corrected);

    const QTransform map = camera(15, 10);
    ObjectsHarness harness;
    harness.picturePath = harness.write(tiltedPhoto(Drawn(drawn), map), QStringLiteral("tilted.png"));
    harness.load(harness.picturePath);
    harness.control<QLineEdit>("txtmez")->setText(QStringLiteral("128"));
    if (Drawn(drawn) == Drawn::Marks) {
        harness.control<QComboBox>("cboscale")->setCurrentIndex(3);
        harness.control<QLineEdit>("txtmarks")->setText(QStringLiteral("140x90"));
        if (typedCentres) {
            QStringList centres;
            for (const QPointF centre : {QPointF(-70, -45), QPointF(70, -45), QPointF(70, 45), QPointF(-70, 45)})
                centres << QString::number(map.map(centre).x(), 'f', 3) << QString::number(map.map(centre).y(), 'f', 3);
            harness.control<QLineEdit>("txtmarksat")->setText(centres.join(u','));
            options << QStringLiteral("--marks-at") << centres.join(u',');
        }
    } else {
        harness.control<QComboBox>("cboscale")->setCurrentIndex(2);
        harness.control<QComboBox>("cborefshape")->setCurrentIndex(1);
        harness.control<QLineEdit>("txtrefarea")->setText(QStringLiteral("400"));
        harness.control<QComboBox>("cborefpick")->setCurrentIndex(1);
    }
    harness.control<QComboBox>("cboperspective")->setCurrentIndex(perspective);
    harness.calculate();
    QVERIFY2(harness.fakes.messages.shown.isEmpty(),
             qPrintable(harness.fakes.messages.shown.isEmpty() ? QString() : harness.fakes.messages.shown[0].text));
    objects_window::ObjectsWindow* objects = harness.openObjects();
    const objects_window::ObjectsModel& model = objects->model();
    QCOMPARE(model.rowCount(), rows);

    const QString saved = harness.folder.filePath("window.csv");
    harness.fakes.saveDialog.queueChoice(saved);
    QTest::mouseClick(ObjectsHarness::part<QPushButton>(objects, "butsave"), Qt::LeftButton);
    const QString batch = harness.folder.filePath("batch.csv");
    const auto run = batch_test::runProgram(QStringList{"--limit", "128", "--objects", batch} + options
                                            + QStringList{harness.picturePath});
    QVERIFY_STATUS(run, 0);
    QFile windowFile(saved), batchFile(batch);
    QVERIFY(windowFile.open(QIODevice::ReadOnly));
    QVERIFY(batchFile.open(QIODevice::ReadOnly));
    const QByteArray fromBatch = batchFile.readAll();
    QCOMPARE(fromBatch.count('\n'), rows + 1);
    QCOMPARE(windowFile.readAll(), fromBatch);

    // The table shows the file's numbers, the leaf's area with the user's
    // separator; it is the largest object.
    const QList<QByteArray> lines = fromBatch.split('\n');
    const QStringList header = fields(lines[0]);
    int leafRow = 0;
    for (int row = 1; row < rows; ++row)
        if (model.data(model.index(row, objects_window::ObjectsModel::Pixels)).toInt()
            > model.data(model.index(leafRow, objects_window::ObjectsModel::Pixels)).toInt())
            leafRow = row;
    const QStringList leaf = fields(lines[leafRow + 1]);
    const auto cell = [&](int column) { return model.data(model.index(leafRow, column)).toString(); };
    QCOMPARE(cell(objects_window::ObjectsModel::Number), leaf[header.indexOf("object")]);
    const QString area = leaf[header.indexOf("area_mm2")];
    QCOMPARE(cell(objects_window::ObjectsModel::Area), QString(area).replace(u'.', u','));
    QCOMPARE(cell(objects_window::ObjectsModel::PerimeterMm), QString(leaf[header.indexOf("perimeter_mm")]).replace(u'.', u','));
    const double truth = M_PI * 35 * 20;
    const double off = std::abs(area.toDouble() / truth - 1);
    QVERIFY2(corrected ? off < 0.01 : off > 0.01, qPrintable(QStringLiteral("%1 against %2").arg(area).arg(truth)));

    const QString summary = ObjectsHarness::part<QLabel>(objects, "lblsummary")->text();
    QCOMPARE(summary.contains("Corrected for the perspective"), perspective == 0);
    if (Drawn(drawn) == Drawn::Marks && !typedCentres)
        QVERIFY2(summary.contains(QRegularExpression("Objects \\d+, \\d+, \\d+, \\d+ are the marks")),
                 qPrintable(summary));
}

QTEST_MAIN(TestObjectsCorrected)
#include "test_objects_corrected.moc"
